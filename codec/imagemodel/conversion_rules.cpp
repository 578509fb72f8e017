/*
 * Converts pixels between colour modes by plugging small sample rules into one converter template.
 * A rule fixes its sample types and counts and maps one group of samples; the Shape paired with it
 * selects the Walk function that applies it to the source and target views. Each shared object
 * joins such a pair with a source and a target mode, and GetSharedConverter finds it by those
 * modes. The converters add no state of their own, and the arithmetic comes from the helpers in
 * the header.
 */
#include "imagemodel/conversion_rules.h"

#include "imagemodel/converter_walk.h"
#include "imagemodel/pixel_converter.h"

namespace vx {
namespace {

using namespace convert_internal;

// One sample into one sample by a function.
template <typename S, typename D, D (*F)(S)>
struct Map1 : RuleOf<S, D, 1, 1> {
  // F is a template argument, so each mapping is a type of its own and the function called is
  // fixed at compile time.
  void Apply(const S* in, D* out) const { out[0] = F(in[0]); }
};

// One sample into three equal samples.
template <typename S, u8 (*F)(S)>
struct Spread3 : RuleOf<S, u8, 1, 3> {
  void Apply(const S* in, u8* out) const { out[0] = out[1] = out[2] = F(in[0]); }
};

template <typename T>
constexpr T Same(T v) { return v; }
// A function passed to Map1 or Spread3 must have exactly the type D(S). Helpers that take u32 or
// i32 need a thin wrapper like these, while Narrow12To8 and its like already match and are passed
// directly.
constexpr u16 ZeroExtend(u8 b) { return b; }
constexpr i16 From8(u8 d) { return DifferenceFrom8(d); }
constexpr u16 To12(u8 b) { return Widen8To12(b); }
constexpr u16 To16(u8 b) { return Widen8To16(b); }
constexpr u8 SignedTo8(i16 x) { return Clamp8(x); }
// Halving brings -255..255 into a byte centred on 128: -255 gives 0, 0 gives 128 and 255 gives
// 255. The shift rounds down, so -255 >> 1 is -128.
constexpr u8 SignedToOffset8(i16 x) { return Clamp8((x >> 1) + 128); }
// Halves a nine-bit sample: 511 gives 255, and larger values saturate, as 512 does at 255.
constexpr u8 HalfTo8(u16 x) { return Clamp8(x >> 1); }
// Keeps values of 0..255 exactly but wraps others: -1 becomes 255, where SignedTo8 would give 0.
constexpr u8 LowByte(i16 x) { return static_cast<u8>(x); }
constexpr u16 LowByteTo12(i16 x) { return Widen8To12(static_cast<u8>(x)); }
constexpr u16 LowByteTo16(i16 x) { return Widen8To16(static_cast<u8>(x)); }
constexpr u16 GreyWord(u8 b) { return GreyTo555(b); }
constexpr u16 LowByteWord(i16 x) { return GreyTo555(static_cast<u8>(x)); }
// Narrows to 8 bits first, then keeps five: 2048 becomes 128, then 16 in all three fields, which
// is 0x4210.
constexpr u16 Word12(u16 x) { return GreyTo555(Narrow12To8(x)); }
constexpr u16 Word16(u16 x) { return GreyTo555(Narrow16To8(x)); }

struct Unpack3 : RuleOf<u16, u8, 1, 3> {
  void Apply(const u16* in, u8* out) const {
    const Rgb8 c = Unpack555(in[0]);
    out[0] = c.r;
    out[1] = c.g;
    out[2] = c.b;
  }
};
struct UnpackToYuv16 : RuleOf<u16, i16, 1, 3> {
  void Apply(const u16* in, i16* out) const {
    const Rgb8 c = Unpack555(in[0]);
    // The word 0x7C00 unpacks to R 255, G 0, B 0 and becomes Y 64, U -255, V 0.
    const Yuv16 t = ForwardTransform(c.r, c.g, c.b);
    out[0] = t.y;
    out[1] = t.u;
    out[2] = t.v;
  }
};
struct UnpackToYuv8 : RuleOf<u16, u8, 1, 3> {
  void Apply(const u16* in, u8* out) const {
    const Rgb8 c = Unpack555(in[0]);
    out[0] = Luma(c.r, c.g, c.b);
    // Halving drops the lowest bit of a difference, so 0 and 1 are both stored as 128.
    out[1] = DifferenceTo8(c.g - c.r);
    out[2] = DifferenceTo8(c.g - c.b);
  }
};

struct RgbToLuma : RuleOf<u8, u8, 3, 1> {
  void Apply(const u8* in, u8* out) const { out[0] = Luma(in[0], in[1], in[2]); }
};
struct RgbToLuma12 : RuleOf<u8, u16, 3, 1> {
  // Luma is rounded to 8 bits before it is widened, so at most 256 different 12-bit levels can
  // appear.
  void Apply(const u8* in, u16* out) const { out[0] = Widen8To12(Luma(in[0], in[1], in[2])); }
};
struct RgbToLuma16 : RuleOf<u8, u16, 3, 1> {
  void Apply(const u8* in, u16* out) const { out[0] = Widen8To16(Luma(in[0], in[1], in[2])); }
};
struct RgbToWord : RuleOf<u8, u16, 3, 1> {
  // The low three bits of each colour are cut off, not rounded: 7 becomes 0 and 8 becomes 1 in its
  // field.
  void Apply(const u8* in, u16* out) const { out[0] = Pack555(in[0], in[1], in[2]); }
};
struct Yuv16ToWord : RuleOf<i16, u16, 3, 1> {
  void Apply(const i16* in, u16* out) const {
    const Rgb8 c = InverseTransform(in[0], in[1], in[2]);
    out[0] = Pack555(c.r, c.g, c.b);
  }
};
struct Yuv8ToWord : RuleOf<u8, u16, 3, 1> {
  void Apply(const u8* in, u16* out) const {
    const Rgb8 c = InverseTransform(in[0], DifferenceFrom8(in[1]), DifferenceFrom8(in[2]));
    out[0] = Pack555(c.r, c.g, c.b);
  }
};
struct Copy3 : RuleOf<u8, u8, 3, 3> {
  void Apply(const u8* in, u8* out) const {
    out[0] = in[0];
    out[1] = in[1];
    out[2] = in[2];
  }
};
struct RgbToYuv16 : RuleOf<u8, i16, 3, 3> {
  void Apply(const u8* in, i16* out) const {
    const Yuv16 t = ForwardTransform(in[0], in[1], in[2]);
    out[0] = t.y;
    out[1] = t.u;
    out[2] = t.v;
  }
};
struct RgbToYuv8 : RuleOf<u8, u8, 3, 3> {
  void Apply(const u8* in, u8* out) const {
    out[0] = Luma(in[0], in[1], in[2]);
    out[1] = DifferenceTo8(in[1] - in[0]);
    out[2] = DifferenceTo8(in[1] - in[2]);
  }
};
struct Yuv16ToRgb : RuleOf<i16, u8, 3, 3> {
  void Apply(const i16* in, u8* out) const {
    // Restores exactly what RgbToYuv16 wrote, because luma rounds up and the shift here rounds
    // down. RGB 10, 20, 31 is stored as Y 21, U 10, V -11; then (84 + 10 - 11) >> 2 is 20 for G,
    // and subtracting U and V gives 10 and 31.
    const Rgb8 c = InverseTransform(in[0], in[1], in[2]);
    out[0] = c.r;
    out[1] = c.g;
    out[2] = c.b;
  }
};
struct Yuv8ToRgb : RuleOf<u8, u8, 3, 3> {
  void Apply(const u8* in, u8* out) const {
    // The differences went through 8 bits, so colours may come back slightly changed: -10 is
    // stored as 123 and returns as -9.
    const Rgb8 c = InverseTransform(in[0], DifferenceFrom8(in[1]), DifferenceFrom8(in[2]));
    out[0] = c.r;
    out[1] = c.g;
    out[2] = c.b;
  }
};
// RGBA into (A - luma, G - R, G - B, A) and back.
struct RgbaToAyuv : RuleOf<u8, i16, 4, 4> {
  void Apply(const u8* in, i16* out) const {
    // For byte input the differences lie in -255..255, which needs a signed sample wider than 8
    // bits.
    out[0] = static_cast<i16>(in[3] - Luma(in[0], in[1], in[2]));
    out[1] = static_cast<i16>(in[1] - in[0]);
    out[2] = static_cast<i16>(in[1] - in[2]);
    out[3] = in[3];
  }
};
struct AyuvToRgba : RuleOf<i16, u8, 4, 4> {
  void Apply(const i16* in, u8* out) const {
    // Alpha comes first because luma is stored relative to it: with alpha 255 and a stored 234,
    // luma is 21. The clamps bring stray samples into range before the transform and leave values
    // from RgbaToAyuv as they are.
    const u8 a = Clamp8(in[3]);
    const Rgb8 c = InverseTransform(Clamp8(a - in[0]), Clamp9(in[1]), Clamp9(in[2]));
    out[0] = c.r;
    out[1] = c.g;
    out[2] = c.b;
    out[3] = a;
  }
};
struct Rgba8To16 : RuleOf<u8, u16, 4, 4> {
  void Apply(const u8* in, u16* out) const {
    out[0] = in[0];
    out[1] = in[1];
    out[2] = in[2];
    // Only alpha is doubled, so it spans 0..510 while the colours stay in 0..255. Rgba16To8 halves
    // it again, and 510 returns as 255.
    out[3] = static_cast<u16>(in[3] * 2);
  }
};
struct Rgba16To8 : RuleOf<u16, u8, 4, 4> {
  void Apply(const u16* in, u8* out) const {
    out[0] = Clamp8(in[0]);
    out[1] = Clamp8(in[1]);
    out[2] = Clamp8(in[2]);
    out[3] = Clamp8(in[3] >> 1);
  }
};

// A shape must suit the rule's sample counts: one to one for kPerChannel and kChannel0, one to
// three for kOneIntoThree, and three or four samples in for kFixed.
enum class Shape { kPerChannel, kChannel0, kFixed, kOneIntoThree };

template <Shape kShape, typename R>
class SharedConverter final : public CPixelConverter {
 public:
  // Must stay constexpr, since the constinit objects below would not compile otherwise.
  constexpr SharedConverter(ColorMode source, ColorMode target) : CPixelConverter(source, target) {}
  Status Convert(const ImageView& source, const ImageView& target) override {
    constexpr R rule{};
    // The branches not chosen are discarded at compile time, so a rule is instantiated with its
    // own Walk function only and need not fit the others.
    if constexpr (kShape == Shape::kPerChannel) return WalkPerChannel(rule, source, target);
    if constexpr (kShape == Shape::kChannel0) return WalkChannel0(rule, source, target);
    if constexpr (kShape == Shape::kOneIntoThree) return WalkOneIntoThree(rule, source, target);
    if constexpr (kShape == Shape::kFixed) return WalkFixed(rule, source, target);
  }
};

template <typename R>
using PerChannel = SharedConverter<Shape::kPerChannel, R>;
template <typename R>
using Channel0 = SharedConverter<Shape::kChannel0, R>;
template <typename R>
using OneIntoThree = SharedConverter<Shape::kOneIntoThree, R>;
template <typename R>
using Fixed = SharedConverter<Shape::kFixed, R>;

// The shared objects, each constructed with its pair; constant-initialised,
// so they exist before any code of the module runs.
constinit PerChannel<Map1<u8, u8, Same<u8>>> c0_0(0, 0);
constinit PerChannel<Map1<u16, u16, Same<u16>>> c5_5(5, 5);
constinit PerChannel<Map1<u8, u16, ZeroExtend>> c0_2(0, 2);
// Modes 0 and 1 both hold bytes but are read differently: 200 from mode 0 stays 200, while from
// mode 1 it is an offset difference and becomes 145. The two converters out of mode 2 mirror this.
constinit PerChannel<Map1<u8, i16, From8>> c1_2(1, 2);
constinit PerChannel<Map1<u8, u16, To12>> c0_4(0, 4);
constinit PerChannel<Map1<u8, u16, To16>> c0_5(0, 5);
constinit PerChannel<Map1<i16, u8, SignedTo8>> c2_0(2, 0);
constinit PerChannel<Map1<i16, u8, SignedToOffset8>> c2_1(2, 1);
constinit PerChannel<Map1<u16, u8, HalfTo8>> c3_0(3, 0);

constinit Channel0<Map1<u8, u16, GreyWord>> c6_14(6, 14);
constinit Channel0<Map1<i16, u16, LowByteWord>> c2_14(2, 14);
constinit Channel0<Map1<u16, u8, Narrow12To8>> c7_6(7, 6);
constinit Channel0<Map1<u16, u16, Widen12To16>> c7_8(7, 8);
constinit Channel0<Map1<u16, u16, Word12>> c7_14(7, 14);
constinit Channel0<Map1<u16, u8, Narrow16To8>> c8_6(8, 6);
constinit Channel0<Map1<u16, u16, Narrow16To12>> c8_7(8, 7);
constinit Channel0<Map1<u16, u16, Word16>> c8_14(8, 14);
// Channel 0 of mode 9 already holds luma, as RgbToYuv8 writes it, so going to grey needs no colour
// transform.
constinit Channel0<Map1<u8, u8, Same<u8>>> c9_6(9, 6);
constinit Channel0<Map1<u8, u16, To12>> c9_7(9, 7);
constinit Channel0<Map1<u8, u16, To16>> c9_8(9, 8);
constinit Channel0<Map1<i16, u8, LowByte>> c10_6(10, 6);
constinit Channel0<Map1<i16, u16, LowByteTo12>> c10_7(10, 7);
constinit Channel0<Map1<i16, u16, LowByteTo16>> c10_8(10, 8);

constinit OneIntoThree<Spread3<u8, Same<u8>>> c6_16(6, 16);
constinit OneIntoThree<Spread3<i16, LowByte>> c2_16(2, 16);
constinit OneIntoThree<Spread3<u16, Narrow12To8>> c7_16(7, 16);
constinit OneIntoThree<Spread3<u16, Narrow16To8>> c8_16(8, 16);
constinit OneIntoThree<Unpack3> c14_16(14, 16);
constinit OneIntoThree<UnpackToYuv16> c14_10(14, 10);
constinit OneIntoThree<UnpackToYuv8> c14_9(14, 9);

constinit Fixed<RgbToLuma> c16_6(16, 6);
constinit Fixed<RgbToLuma12> c16_7(16, 7);
constinit Fixed<RgbToLuma16> c16_8(16, 8);
constinit Fixed<RgbToWord> c16_14(16, 14);
constinit Fixed<Yuv16ToWord> c10_14(10, 14);
constinit Fixed<Yuv8ToWord> c9_14(9, 14);
constinit Fixed<Copy3> c16_16(16, 16);
constinit Fixed<RgbToYuv16> c16_10(16, 10);
constinit Fixed<RgbToYuv8> c16_9(16, 9);
constinit Fixed<Yuv16ToRgb> c10_16(10, 16);
constinit Fixed<Yuv8ToRgb> c9_16(9, 16);
constinit Fixed<RgbaToAyuv> c17_11(17, 11);
constinit Fixed<AyuvToRgba> c11_17(11, 17);
constinit Fixed<Rgba8To16> c17_18(17, 18);
constinit Fixed<Rgba16To8> c18_17(18, 17);

// The lookup sees only what is listed here, so a new converter needs both an object above and an
// entry in this array. The order does not affect the result because no pair occurs twice.
constinit CPixelConverter* const kShared[] = {
    &c0_0,   &c5_5,   &c0_2,   &c1_2,   &c0_4,   &c0_5,   &c2_0,   &c2_1,   &c3_0,
    &c6_14,  &c2_14,  &c7_6,   &c7_8,   &c7_14,  &c8_6,   &c8_7,   &c8_14,  &c9_6,
    &c9_7,   &c9_8,   &c10_6,  &c10_7,  &c10_8,  &c6_16,  &c2_16,  &c7_16,  &c8_16,
    &c14_16, &c14_10, &c14_9,  &c16_6,  &c16_7,  &c16_8,  &c16_14, &c10_14, &c9_14,
    &c16_16, &c16_10, &c16_9,  &c10_16, &c9_16,  &c17_11, &c11_17, &c17_18, &c18_17,
};
static_assert(sizeof(kShared) / sizeof(kShared[0]) == 45);

}  // namespace

CPixelConverter* GetSharedConverter(ColorMode source, ColorMode target) {
  // Direction matters: (0, 5) is found but (5, 0) gives null. The result points to a static object
  // that all callers share.
  for (CPixelConverter* c : kShared)
    if (c->source_mode() == source && c->target_mode() == target) return c;
  return nullptr;
}

}  // namespace vx
