// Built while the codec has no decoder interface: nothing decodes.
#include "thumbnail.h"

namespace vx::icon {

bool DecodeThumbnail(const uint8_t*, uint32_t, int, Thumbnail&) { return false; }

}  // namespace vx::icon
