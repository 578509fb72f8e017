/* Identifiers of the icon handler: the class, its interface and its type
   library. Read by the IDL compiler and by the C++ code, so only macros. */
#ifndef VX_ICONHANDLER_IDS_H
#define VX_ICONHANDLER_IDS_H

#define VX_ICON_CLSID_TEXT "A6350AE1-E60A-4AC0-A434-222AEDD08F16"
#define VX_ICON_IID_TEXT "538994A5-1BD3-444B-8ECB-2F4A94DE0BA6"
#define VX_ICON_LIBID_TEXT "D6295F92-65F4-470B-95AE-B3BD0A090E07"

#endif
