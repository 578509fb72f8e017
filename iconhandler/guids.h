// The icon handler's identifiers in binary form.
#pragma once

#include <windows.h>

#include "guid_text.h"
#include "iconhandler_ids.h"

namespace vx::icon {

inline constexpr GUID kClsidVXIconShellEx = com::ToGuid(com::ParseGuidText(VX_ICON_CLSID_TEXT));
inline constexpr GUID kIidIVXIconShellEx = com::ToGuid(com::ParseGuidText(VX_ICON_IID_TEXT));
inline constexpr GUID kLibidIconShellEx = com::ToGuid(com::ParseGuidText(VX_ICON_LIBID_TEXT));

}  // namespace vx::icon
