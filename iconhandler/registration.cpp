/*
 * Holds the registry entries as a constant table, with the class and type library identifiers
 * pasted into keys and data at compile time. RegistrationTable hands the table out as a view, and
 * the two text functions give the same braced identifiers for filling in the script's
 * placeholders. Nothing here touches the registry: the table is the reference that the script is
 * compared with, so a change to one needs the same change in the other.
 */
#include "registration.h"

#include "iconhandler_ids.h"

namespace vx::icon {
namespace {

// The shared header holds the bare identifiers, and neighbouring literals join, so braces and key
// paths are added without any code at run time.
#define VX_CLSID "{" VX_ICON_CLSID_TEXT "}"
#define VX_LIBID "{" VX_ICON_LIBID_TEXT "}"
#define VX_CLASS_KEY "CLSID\\" VX_CLSID
#define VX_APPROVED "Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved"

using com::KeyRule;
using com::RegRoot;

// The order is part of the content, since the test compares row by row with the flattened script:
// a key comes before its subkeys and its named values. Shared keys such as CLSID and Software are
// NoRemove, so that unregistering leaves them to their other users. InprocServer32 has two rows,
// one for its default value and one for ThreadingModel.
constexpr RegistrationRow kRows[] = {
    {RegRoot::ClassesRoot, "Bv_lib_vx_iconShellEx.VXIconShellEx.1", KeyRule::Normal, nullptr,
     "VXIconShellEx Class"},
    {RegRoot::ClassesRoot, "Bv_lib_vx_iconShellEx.VXIconShellEx.1\\CLSID", KeyRule::Normal, nullptr, VX_CLSID},
    {RegRoot::ClassesRoot, "Bv_lib_vx_iconShellEx.VXIconShellEx", KeyRule::Normal, nullptr,
     "VXIconShellEx Class"},
    {RegRoot::ClassesRoot, "Bv_lib_vx_iconShellEx.VXIconShellEx\\CLSID", KeyRule::Normal, nullptr, VX_CLSID},
    {RegRoot::ClassesRoot, "Bv_lib_vx_iconShellEx.VXIconShellEx\\CurVer", KeyRule::Normal, nullptr,
     "Bv_lib_vx_iconShellEx.VXIconShellEx.1"},
    {RegRoot::ClassesRoot, "CLSID", KeyRule::NoRemove, nullptr, nullptr},
    {RegRoot::ClassesRoot, VX_CLASS_KEY, KeyRule::ForceRemove, nullptr, "VXIconShellEx Class"},
    {RegRoot::ClassesRoot, VX_CLASS_KEY "\\ProgID", KeyRule::Normal, nullptr,
     "Bv_lib_vx_iconShellEx.VXIconShellEx.1"},
    {RegRoot::ClassesRoot, VX_CLASS_KEY "\\VersionIndependentProgID", KeyRule::Normal, nullptr,
     "Bv_lib_vx_iconShellEx.VXIconShellEx"},
    {RegRoot::ClassesRoot, VX_CLASS_KEY "\\Programmable", KeyRule::ForceRemove, nullptr, nullptr},
    {RegRoot::ClassesRoot, VX_CLASS_KEY "\\InprocServer32", KeyRule::Normal, nullptr, "%MODULE%"},
    {RegRoot::ClassesRoot, VX_CLASS_KEY "\\InprocServer32", KeyRule::Normal, "ThreadingModel", "Apartment"},
    {RegRoot::ClassesRoot, VX_CLASS_KEY "\\TypeLib", KeyRule::Normal, nullptr, VX_LIBID},
    {RegRoot::ClassesRoot, "qrfFile", KeyRule::NoRemove, nullptr, nullptr},
    {RegRoot::ClassesRoot, "qrfFile\\DefaultIcon", KeyRule::NoRemove, nullptr, "%1"},
    {RegRoot::ClassesRoot, "qrfFile\\ShellEx", KeyRule::NoRemove, nullptr, nullptr},
    {RegRoot::ClassesRoot, "qrfFile\\ShellEx\\IconHandler", KeyRule::ForceRemove, nullptr, VX_CLSID},
    {RegRoot::LocalMachine, "Software", KeyRule::NoRemove, nullptr, nullptr},
    {RegRoot::LocalMachine, "Software\\Microsoft", KeyRule::NoRemove, nullptr, nullptr},
    {RegRoot::LocalMachine, "Software\\Microsoft\\Windows", KeyRule::NoRemove, nullptr, nullptr},
    {RegRoot::LocalMachine, "Software\\Microsoft\\Windows\\CurrentVersion", KeyRule::NoRemove, nullptr, nullptr},
    {RegRoot::LocalMachine, "Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions", KeyRule::NoRemove,
     nullptr, nullptr},
    // Only our value goes when unregistering: the key holds every approved extension.
    {RegRoot::LocalMachine, VX_APPROVED, KeyRule::NoRemove, nullptr, nullptr},
    {RegRoot::LocalMachine, VX_APPROVED, KeyRule::NoRemove, VX_CLSID, "VX Shell Extension"},
};

}  // namespace

// Both views point at string literals, so they stay valid for the life of the module.
std::string_view ClsidBracedText() { return VX_CLSID; }
std::string_view LibidBracedText() { return VX_LIBID; }

// A view of the static array, without a copy; callers need not keep or free anything.
std::span<const RegistrationRow> RegistrationTable() { return kRows; }

}  // namespace vx::icon
