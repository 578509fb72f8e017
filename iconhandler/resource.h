/* Resource identifiers of the icon handler (also read by the resource compiler). */
#ifndef VX_ICONHANDLER_RESOURCE_H
#define VX_ICONHANDLER_RESOURCE_H

#define IDS_PROJNAME 100
#define IDR_VXICONSHELLEX 102

#endif
