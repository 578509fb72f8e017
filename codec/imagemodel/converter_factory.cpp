/*
 * Picks the converter for a source and target mode through a switch on the source and a nested
 * choice on the target. Many pairs share one object, named by the pair it was made for; (0, 0) and
 * (5, 5) serve where samples are only copied. Palette and error-diffusion pairs get a new object
 * through NewPalette and NewDiffusion, and pairs without a conversion get the do-nothing
 * converter. Several sources end their target list in IndexedTargets, so a target missing from
 * such a list is still looked up there.
 */
#include "imagemodel/converter_factory.h"

#include "imagemodel/conversion_rules.h"
#include "imagemodel/diffusion_converter.h"
#include "imagemodel/palette_converter.h"

namespace vx {
namespace {

CPixelConverter* Shared(ColorMode source, ColorMode target) {
  CPixelConverter* c = GetSharedConverter(source, target);
  // The fallback keeps a missing shared pair apart from a failed allocation, which is what null
  // stands for in the result of GetPixelConverter.
  return c ? c : GetNullConverter();
}

// Sources 0 and 13 use the classes of sources 6 and 12.
CPixelConverter* NewPalette(ColorMode source, ColorMode target) {
  // Only the source is folded: (13, 12) asks for (12, 12), and the new converter reports source
  // mode 12, not 13.
  return NewPaletteConverter(source == 0 ? 6 : source == 13 ? 12 : source, target);
}
CPixelConverter* NewDiffusion(ColorMode source, ColorMode target) {
  return NewDiffusionConverter(source == 0 ? 6 : source == 13 ? 12 : source, target);
}

// Rows shared by the grey and colour sources that can reach indexed and
// 5-5-5 targets.
CPixelConverter* IndexedTargets(ColorMode source, ColorMode target) {
  // Target 14 is absent here because each calling case has already answered it with a shared pair.
  if (target == 12) return NewPalette(source, 12);
  if (target == 13 || target == 15) return NewDiffusion(source, target);
  return GetNullConverter();
}

}  // namespace

CPixelConverter* GetPixelConverter(ColorMode source, ColorMode target) {
  // Checked before the switch, so that even 4294967295 gets the do-nothing converter and the cases
  // deal with 0 to 19 only.
  if (source > 19 || target > 19) return GetNullConverter();
  switch (source) {
    case 0:
    case 6:
      switch (target) {
        case 0:
        case 6: return Shared(0, 0);
        case 17:
        // The one place where sources 0 and 6 part: 0 can be copied into 17 or 19, 6 has no
        // conversion to them.
        case 19: return source == 0 ? Shared(0, 0) : GetNullConverter();
        case 2: return Shared(0, 2);
        case 4:
        case 7: return Shared(0, 4);
        case 5:
        case 8: return Shared(0, 5);
        case 14: return Shared(6, 14);
        case 16: return Shared(6, 16);
        default: return IndexedTargets(source, target);
      }
    case 1:
      if (target == 1) return Shared(0, 0);
      if (target == 2) return Shared(1, 2);
      return GetNullConverter();
    case 2:
      switch (target) {
        case 0:
        case 6:
        case 9:
        case 17:
        // Narrowing to a byte clamps, -100 to 0 and 300 to 255, and one rule serves all five
        // targets.
        case 19: return Shared(2, 0);
        case 1: return Shared(2, 1);
        case 2:
        case 10: return Shared(5, 5);
        case 14: return Shared(2, 14);
        case 16: return Shared(2, 16);
        default: return IndexedTargets(source, target);
      }
    case 3:
      if (target == 0) return Shared(3, 0);
      // Going to 2 the samples are copied unscaled, whereas going to 0 halves them, 100 giving 50.
      if (target == 2) return Shared(5, 5);
      return GetNullConverter();
    case 4:
      return target == 4 || target == 7 ? Shared(5, 5) : GetNullConverter();
    case 5:
      return target == 5 || target == 8 ? Shared(5, 5) : GetNullConverter();
    case 7:
      switch (target) {
        case 4:
        case 7: return Shared(5, 5);
        case 6: return Shared(7, 6);
        case 8: return Shared(7, 8);
        case 14: return Shared(7, 14);
        case 16: return Shared(7, 16);
        default: return IndexedTargets(source, target);
      }
    case 8:
      switch (target) {
        case 5:
        case 8: return Shared(5, 5);
        case 6: return Shared(8, 6);
        case 7: return Shared(8, 7);
        case 14: return Shared(8, 14);
        case 16: return Shared(8, 16);
        default: return IndexedTargets(source, target);
      }
    case 9:
      switch (target) {
        case 2: return Shared(0, 2);
        case 6: return Shared(9, 6);
        case 7: return Shared(9, 7);
        case 8: return Shared(9, 8);
        case 9: return Shared(0, 0);
        case 14: return Shared(9, 14);
        case 16: return Shared(9, 16);
        default: return IndexedTargets(source, target);
      }
    case 10:
      switch (target) {
        case 2:
        case 10: return Shared(5, 5);
        case 6: return Shared(10, 6);
        case 7: return Shared(10, 7);
        case 8: return Shared(10, 8);
        case 14: return Shared(10, 14);
        case 16: return Shared(10, 16);
        default: return IndexedTargets(source, target);
      }
    case 11:
      if (target == 11) return Shared(5, 5);
      if (target == 17) return Shared(11, 17);
      return GetNullConverter();
    case 12:
    case 13:
      switch (target) {
        case 6:
        case 7:
        case 8:
        case 9:
        case 10:
        case 12:
        case 14:
        // Both palette sources reach these eight targets through the palette class; targets 13 and
        // 15 go to error diffusion instead.
        case 16: return NewPalette(source, target);
        case 13:
        case 15: return NewDiffusion(source, target);
        default: return GetNullConverter();
      }
    case 14:
    case 15:
      switch (target) {
        case 9: return Shared(14, 9);
        case 10: return Shared(14, 10);
        // Source 15 becomes 14 by a plain copy, but 15 is not a target here, so even 15 to 15 ends
        // at the do-nothing converter.
        case 14: return Shared(5, 5);
        case 16: return Shared(14, 16);
        default: return GetNullConverter();
      }
    case 16:
      switch (target) {
        case 6: return Shared(16, 6);
        case 7: return Shared(16, 7);
        case 8: return Shared(16, 8);
        case 9: return Shared(16, 9);
        case 10: return Shared(16, 10);
        case 14: return Shared(16, 14);
        case 16: return Shared(16, 16);
        default: return IndexedTargets(source, target);
      }
    case 17:
      switch (target) {
        case 2: return Shared(0, 2);
        case 11: return Shared(17, 11);
        case 17: return Shared(0, 0);
        case 18: return Shared(17, 18);
        default: return GetNullConverter();
      }
    case 18:
      if (target == 17) return Shared(18, 17);
      if (target == 18) return Shared(5, 5);
      return GetNullConverter();
    case 19:
      // Uses the rule of source 0, which keeps the value while the sample widens: 200 stays 200.
      if (target == 2) return Shared(0, 2);
      if (target == 19) return Shared(0, 0);
      return GetNullConverter();
    default:
      return GetNullConverter();
  }
}

}  // namespace vx
