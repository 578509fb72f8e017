// Resource ids shared by the dialog code and the module's resource script.
#pragma once

#define VX_STR_LOSSLESS_NOTE 7008
#define VX_STR_VISUALLY_LOSSLESS_NOTE 7009

#define VX_BMP_TILE 14001
#define VX_BMP_ABOUT_BANNER 17200
#define VX_BMP_CHAIN 17400
#define VX_BMP_HELP 17100
#define VX_BMP_CANCEL 17103
#define VX_BMP_OK 17106
#define VX_BMP_SAVE_BACKGROUND 17208
