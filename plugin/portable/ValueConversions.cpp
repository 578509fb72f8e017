/*
 * Converts doubles, crop rectangles and size estimates to integers with a defined result for
 * out-of-range input, and patches a resolution inside a block of big-endian records. The numeric
 * functions test or clamp the range before they narrow a value. The patcher checks each record's
 * head and data against the bytes left before it reads or writes them.
 */
#include "ValueConversions.h"

#include <cmath>
#include <cstring>
#include <limits>

int16_t ClampToInt16(double value) {
  // NaN fails both range tests below and would reach the cast, which is undefined for it.
  if (std::isnan(value)) return 0;
  double t = std::trunc(value);
  if (t >= 32767.0) return 32767;
  if (t <= -32768.0) return -32768;
  return static_cast<int16_t>(t);
}

int32_t DoubleToFixed(double value) {
  // Infinity stays infinite through the product and is clamped below; only a NaN input gives NaN
  // here.
  double f = std::trunc(value * 65536.0);
  if (std::isnan(f)) return 0;
  if (f >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (f <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(f);
}

double FixedToDouble(int32_t value) { return value / 65536.0; }

namespace {
int32_t Clamp(int64_t v, int64_t lo, int64_t hi) { return static_cast<int32_t>(v < lo ? lo : v > hi ? hi : v); }
}  // namespace

CropRect ClampScriptedCrop(int32_t left, int32_t top, int32_t cropWidth, int32_t cropHeight, int32_t width,
                           int32_t height) {
  CropRect r;
  // An image without width leaves the range 0 to 0, so left is 0 and right becomes 1.
  r.left = Clamp(left, 0, width > 0 ? width - 1 : 0);
  r.top = Clamp(top, 0, height > 0 ? height - 1 : 0);
  // The sum is formed in 64 bits so that left + cropWidth cannot wrap. The upper limit is at least
  // left + 1, which keeps the two limits in order.
  r.right = Clamp(int64_t{r.left} + cropWidth, int64_t{r.left} + 1, width > r.left ? width : r.left + 1);
  r.bottom = Clamp(int64_t{r.top} + cropHeight, int64_t{r.top} + 1, height > r.top ? height : r.top + 1);
  return r;
}

int64_t EstimateSaveBytes(int32_t planes, int32_t width, int32_t height, bool indexed, int32_t resourceBytes,
                          double a, double b, double c) {
  int64_t pixels = int64_t{planes} * width * height;
  int64_t header = (indexed ? 768 : 0) + int64_t{resourceBytes} + 20;
  // The pixel and header parts are truncated separately; truncating only the total could give one
  // byte more.
  double total = std::trunc(static_cast<double>(pixels) * b * c) + std::trunc(static_cast<double>(header) * a) + 2048;
  // Written as a negated test so that a NaN total, from a NaN factor, is refused too.
  if (!(total >= 0) || total > std::numeric_limits<int32_t>::max()) return -1;
  return static_cast<int64_t>(total);
}

namespace {

uint32_t LoadBE32(const uint8_t* p) {
  // Each byte is widened to unsigned first; a byte of 0x80 or more shifted by 24 as an int would
  // not fit.
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void StoreBE32(uint8_t* p, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  p[0] = static_cast<uint8_t>(u >> 24);
  p[1] = static_cast<uint8_t>(u >> 16);
  p[2] = static_cast<uint8_t>(u >> 8);
  p[3] = static_cast<uint8_t>(u);
}

}  // namespace

bool PatchResolutionResource(uint8_t* block, size_t size, int32_t hResFixed, int32_t vResFixed) {
  size_t pos = 0;
  // Signature, id and name length must be present before they are read. pos stays at or below
  // size, so the subtraction cannot wrap.
  while (size - pos >= 4 + 2 + 1) {
    const uint8_t* r = block + pos;
    bool ours = std::memcmp(r, "8BIM", 4) == 0;
    unsigned id = (unsigned{r[4]} << 8) | r[5];
    size_t nameBytes = size_t{r[6]} + 1;  // length byte and name, padded to even
    nameBytes += nameBytes & 1;
    size_t head = 6 + nameBytes + 4;
    // Sizes are compared with what is left rather than added to pos, so a huge claimed size cannot
    // overflow the test.
    if (head > size - pos) return false;
    uint32_t dataSize = LoadBE32(r + 6 + nameBytes);
    if (dataSize > size - pos - head) return false;
    // The last record may omit the padding of odd data.
    size_t padded = size_t{dataSize} + (dataSize & 1);
    if (padded > size - pos - head) padded = dataSize;
    uint8_t* data = block + pos + head;
    // A record that is foreign, has another id or is too short is stepped over, and the search
    // goes on.
    if (ours && id == 1005 && dataSize >= 12) {
      StoreBE32(data, hResFixed);
      StoreBE32(data + 8, vResFixed);
      return true;
    }
    pos += head + padded;
  }
  return false;
}
