// The plug-in's dialogs as the format handlers call them. Each runs modally
// through RunModalDialog (CallbackGuard.h) and rethrows what its procedures
// raised.
#pragma once

#include <cstdint>

#include "PluginGlobals.h"

// The about box; returns when the user has closed it.
void ShowAboutBox();

// The open-options dialog on options (edited in place) and info, with a copy
// of the whole persistent block. Returns the dialog's result: 2 for OK, 1 for
// Cancel, anything else when it could not run (DoReadDialog in Interface.h
// turns these into the call's outcome).
int RunReadDialog(ReadOptions* options, OpenImageInfo* info, const PluginGlobals& globalsCopy);

// The save-options dialog on the encode-method key (edited in place); its
// result as for RunReadDialog.
int RunSaveDialog(uint32_t* encodeMethod);
