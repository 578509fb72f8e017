// The one way a message reaches the user. Every text the plug-in shows (error
// reports, the save path's notes) goes through ShowMessage, which runs a modal
// message box owned by the open-options dialog while that is up, else by the
// host's main window, and returns when the user has closed it.
//
// Hosts that drive the plug-in unattended (the test host) find the message
// box among the thread's dialogs, read the text of its control 201 (or 0xFFFF,
// the system message box's text) and press its control 200 (or IDOK).
#pragma once

#include <windows.h>

#include <string>

// Shows text and waits until the user has closed the box.
void ShowMessage(const std::string& text);

// The open-options dialog this module is running: set when it is created,
// cleared (null) when it is destroyed. Error reports end it, and only it.
void SetOpenOptionsDialog(HWND dialog);
HWND OpenOptionsDialog();
// Ends the registered open-options dialog with result 0, if one is running.
void EndOpenOptionsDialog();

// The host's main window for owning dialogs: the parameter block's platform
// window, else the top-level window of class "Photoshop", else null.
HWND HostMainWindow();
