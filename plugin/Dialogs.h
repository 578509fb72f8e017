// The plug-in's dialogs as the format handlers call them. Each runs modally
// through RunModalDialog (CallbackGuard.h) and rethrows what its procedures
// raised.
#pragma once

#include <cstdint>

#include "PluginGlobals.h"

// The about box; returns when the user has closed it.
void ShowAboutBox();

// The open-options dialog on options (edited in place) and info, with a copy
// of the whole persistent block. Returns 2 for OK; Cancel throws
// CException(-128, Interface, 59) with nothing shown.
int RunReadDialog(ReadOptions* options, OpenImageInfo* info, const PluginGlobals& globalsCopy);

// The save-options dialog on the encode-method key (edited in place). Returns
// 2 for OK; Cancel throws CException(-128, Interface, 75) with nothing shown.
int RunSaveDialog(uint32_t* encodeMethod);
