/*
 * Turns a shape and its seed into a file description, writes that through the locked writer and
 * checks what a container reads back. MakeDesc gives BuildFile its input, and CompareWithDesc
 * opens the resulting bytes and returns the differences as text. ReadAll and ReadAllOpened take
 * files that may be cut or damaged: they judge the status codes and, given a description, test
 * that channel bytes are a prefix of the described ones. One generator, seeded from the shape,
 * supplies the random bytes and sizes, so adding or moving a draw changes what is generated after
 * it.
 */
#include <cstring>
#include <random>
#include <sstream>

#include "format/container/container_fixtures.h"
#include "format/container/packed_uint.h"
#include "imagemodel/pair_list.h"
#include "imagemodel/palette.h"

namespace vx::test {

namespace {

// The first character goes to the top byte, so "AAAA" becomes 0x41414141. The inner cast to
// uint8_t keeps a character above 0x7F from spreading its sign into the other bytes.
constexpr uint32_t Key(const char* s) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 8) | static_cast<uint8_t>(s[3]);
}

// One generator call per byte, of which the low 8 bits are kept.
Bytes Random(std::mt19937& rng, size_t n) {
  Bytes b(n);
  for (auto& v : b) v = static_cast<uint8_t>(rng());
  return b;
}

// Returns a new heap stream that the caller must hand on or delete. Empty input gives a stream
// that was never written to.
CPagedMemoryStream* StreamOf(const Bytes& b) {
  auto* s = new CPagedMemoryStream();
  uint32_t n = static_cast<uint32_t>(b.size());
  if (n != 0) s->Write(b.data(), &n).Ignore();
  return s;
}

Bytes Concat(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Takes the whole stream from position 0, wherever it was left, and moves its position. The read
// status is dropped; bytes that a short read does not deliver stay zero.
Bytes ToBytes(CByteStream* s) {
  Bytes b(s->end);
  s->position = 0;
  uint32_t n = s->end;
  if (n != 0) s->Read(b.data(), &n).Ignore();
  return b;
}

// The sizes are compared first because std::equal would otherwise run past the end of full. An
// empty result is a prefix of anything.
bool IsPrefix(const Bytes& got, const Bytes& full) {
  return got.size() <= full.size() && std::equal(got.begin(), got.end(), full.begin());
}

}  // namespace

std::string Describe(const Shape& s) {
  std::ostringstream o;
  o << s.images << " images, " << s.parts_across << "x" << s.parts_down << " parts, " << s.segments
    << " segments, " << s.layers << " layers" << (s.items ? ", items" : "") << (s.palettes ? ", palettes" : "")
    << (s.pairs ? ", pairs" : "") << (s.sequence ? ", sequence" : "") << ", seed " << s.seed;
  return o.str();
}

FileDesc MakeDesc(const Shape& shape) {
  std::mt19937 rng(shape.seed);
  FileDesc desc;
  // Columns are 64 wide, but the last of several is 36, which is 28 less: three columns give 3 *
  // 64 - 28 = 164.
  const int32_t width = shape.parts_across * 64 - (shape.parts_across > 1 ? 28 : 0);
  const int32_t height = shape.parts_down * 64;
  for (int k = 0; k < shape.images; ++k) {
    ImageDesc im;
    // The images lie side by side. Rect takes top, left, bottom, right, so with a width of 64
    // image 1 covers columns 64 to 128.
    im.rect = Rect(0, k * width, height, (k + 1) * width);
    if (shape.segments == 1) {
      // Odd seeds: one band channel (kind 0, one extra channel).
      im.kind = (shape.seed & 1) != 0 ? 0 : 1;
      if (im.kind == 0) im.extra.push_back(Random(rng, 5));
    } else {
      im.kind = 4;
    }
    // Index 1 is the second of the two palettes made below; -1 stands for no palette.
    im.palette = shape.palettes ? 1 : -1;
    // The value differs from image to image, so values given to the wrong image show up in the
    // comparison.
    im.per_image = shape.sequence ? 100 + k : 0;
    for (int y = 0; y < shape.parts_down; ++y) {
      for (int x = 0; x < shape.parts_across; ++x) {
        PartDesc p;
        const int32_t w = (x == shape.parts_across - 1 && shape.parts_across > 1) ? 36 : 64;
        p.rect = Rect(y * 64, x * 64, y * 64 + 64, x * 64 + w);
        // Rounded up to a multiple of 8: a width of 36 is coded as 40, and 64 stays 64.
        p.coded_width = (static_cast<uint32_t>(w) + 7) / 8 * 8;
        p.coded_height = 64;
        p.method = kCodingWavelet;
        for (int s = 0; s < shape.segments; ++s) {
          SegmentDesc seg;
          // Between half and just under one and a half times bytes_per_segment: 300 gives 150 to
          // 449 bytes. The shape's value must not be 0, as it is the divisor here.
          const uint32_t n = shape.bytes_per_segment / 2 + rng() % shape.bytes_per_segment;
          seg.bytes = Random(rng, n);
          uint32_t left = n;
          for (int l = 0; l < shape.layers; ++l) {
            // A layer before the last takes up to half the segment, cut to what is left, and may
            // be empty. The last takes the rest without a draw, so the sizes add up to n: with n =
            // 200, draws of 90 and 100 leave 10.
            const uint32_t take = l == shape.layers - 1 ? left : std::min<uint32_t>(left, rng() % (n / 2 + 1));
            seg.layers.push_back(take);
            left -= take;
          }
          p.segments.push_back(std::move(seg));
        }
        im.parts.push_back(std::move(p));
      }
    }
    if (shape.items) {
      im.items.push_back({Key("iCCp"), Bytes(3000, static_cast<uint8_t>(k + 7))});
      // The key AAAA occurs twice in one image, with an empty item in between, so lookups by key
      // meet duplicates and reads meet an item without data.
      im.items.push_back({Key("AAAA"), Random(rng, 10)});
      im.items.push_back({Key("BBBB"), Bytes()});
      im.items.push_back({Key("AAAA"), Random(rng, 3)});
    }
    desc.images.push_back(std::move(im));
  }
  if (shape.items) {
    desc.items.push_back({Key("vx2#"), Random(rng, 20)});
    desc.items.push_back({Key("8BIM"), Random(rng, 50)});
  }
  if (shape.palettes) {
    PaletteDesc a, b;
    // The three colours run differently, so exchanged components are noticed: entry 100 is 100,
    // 155, 50.
    for (int i = 0; i < 256; ++i) a.entries.push_back({uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)});
    a.special = 5;
    // This one keeps the default special index of 0xFFFF, while the first sets its own.
    b.entries = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    desc.palettes = {a, b};
  }
  // The keys include both ends of the 16-bit range. CompareWithDesc goes by position, so the pairs
  // must stand here in the order in which the list gives them back.
  if (shape.pairs) desc.pairs = {{0, 1000}, {30000, 40000}, {65535, 65535}};
  desc.sequence_flag = shape.sequence ? 1 : 0;
  desc.sequence_value = shape.sequence ? 77 : 0;
  return desc;
}

// The calls to the writer are guarded by s, so after a failure the rest are skipped and that first
// status is returned. Streams and tables made here are either handed to the writer or, when an
// earlier call failed, deleted.
Status BuildFile(const FileDesc& desc, Bytes* out) {
  CLockedWriter w;
  Status s = w.Create();
  ContainerHeader h;
  h.version = 10;
  h.sequence_flag = desc.sequence_flag;
  h.sequence_value = desc.sequence_value;
  if (s.ok()) s = w.SetHeader(h);
  for (const auto& it : desc.items)
    if (s.ok()) s = w.AddItem(-1, it.key, StreamOf(it.data));
  for (size_t k = 0; k < desc.images.size() && s.ok(); ++k) {
    const ImageDesc& im = desc.images[k];
    ImageInfo info;
    info.rect = im.rect;
    info.part_count = static_cast<uint32_t>(im.parts.size());
    info.palette_index = im.palette;
    info.per_image_value = im.per_image;
    // The extra channels lie one after another in a single buffer; the sizes set below tell where
    // each one ends. Both extra and extra_stream must live until SetImageInfo has returned.
    Bytes extra = Concat(im.extra);
    CMemoryStream extra_stream(extra.data(), static_cast<uint32_t>(extra.size()));
    info.block.kind = im.kind;
    info.block.count = static_cast<uint8_t>(im.extra.size());
    for (size_t c = 0; c < im.extra.size(); ++c) info.block.sizes[c] = static_cast<uint32_t>(im.extra[c].size());
    info.block.stream = &extra_stream;
    s = w.SetImageInfo(static_cast<uint32_t>(k), info);
    // extra_stream is declared after info and is destroyed before it, so info must not keep a
    // pointer to it.
    info.block.stream = nullptr;
    for (const auto& it : im.items)
      if (s.ok()) s = w.AddItem(static_cast<int32_t>(k), it.key, StreamOf(it.data));
    for (size_t j = 0; j < im.parts.size() && s.ok(); ++j) {
      const PartDesc& p = im.parts[j];
      PartInfo pi;
      pi.rect = p.rect;
      pi.coded_width = p.coded_width;
      pi.coded_height = p.coded_height;
      pi.segment_count = static_cast<uint16_t>(p.segments.size());
      pi.coding_method = p.method;
      s = w.SetPartInfo(static_cast<uint32_t>(k), static_cast<uint32_t>(j), pi);
      // Three parallel arrays with one element per segment. The layer sizes are not copied: their
      // pointers lead into desc.
      std::vector<CByteStream*> streams;
      std::vector<uint16_t> counts;
      std::vector<const uint32_t*> sizes;
      for (const auto& seg : p.segments) {
        streams.push_back(StreamOf(seg.bytes));
        counts.push_back(static_cast<uint16_t>(seg.layers.size()));
        sizes.push_back(seg.layers.data());
      }
      // The streams exist even when SetPartInfo failed. They then never reach the writer and have
      // to be deleted here.
      if (s.ok()) {
        s = w.SetPartData(static_cast<uint32_t>(k), static_cast<uint32_t>(j), streams.data(), counts.data(),
                          sizes.data(), desc.leading_layers);
      } else {
        for (auto* st : streams) delete st;
      }
    }
  }
  for (const auto& pal : desc.palettes) {
    if (s.failed()) break;
    auto* p = new Palette();
    // The count is set first, since AllocateEntries is given no size and the loop below fills that
    // many entries.
    p->count = static_cast<uint16_t>(pal.entries.size());
    p->special_index = pal.special;
    p->AllocateEntries().Ignore();
    for (size_t e = 0; e < pal.entries.size(); ++e)
      p->entries[e] = PaletteEntry{pal.entries[e][0], pal.entries[e][1], pal.entries[e][2], 0};
    uint32_t index = 0;
    s = w.AddPalette(p, &index);
  }
  // A description without pairs writes no table at all, which is not the same as an empty one:
  // CompareWithDesc expects HasPairTable to be 0.
  if (s.ok() && !desc.pairs.empty()) {
    uint16_t layers = 0;
    s = w.GetLayerCount(&layers);
    auto* list = new CPairList();
    for (const auto& pr : desc.pairs) list->Insert(pr.first, pr.second).Ignore();
    if (s.ok()) {
      s = w.SetPairTable(list);
    } else {
      // The list still belongs to this function when the call before the handover failed.
      delete list;
    }
  }
  uint32_t size = 0;
  out->clear();
  if (s.ok() && desc.one_piece) {
    CPagedMemoryStream sink;
    // Asks for as much as there is; n comes back as the number of bytes delivered and is then used
    // to read the sink.
    uint32_t n = 0xFFFFFFFF;
    s = w.ReadOutput(&sink, &n);
    *out = Bytes(sink.end);
    sink.position = 0;
    if (s.ok() && n != 0) s = sink.Read(out->data(), &n);
    return s;
  }
  if (s.ok()) s = w.GetSize(&size);
  // Read out in pieces of 1,000 bytes.
  Bytes piece(1000);
  // When every call fills its piece, 2,300 bytes take three rounds of 1,000, 1,000 and 300. Sink
  // and n are made anew in each round, because the call moves the one and overwrites the other.
  while (s.ok() && out->size() < size) {
    CMemoryStream sink(piece.data(), 1000);
    uint32_t n = 1000;
    s = w.ReadOutput(&sink, &n);
    // Success without any bytes would keep this loop going for ever, so it becomes an error.
    if (s.ok() && n == 0) s = kStatusBadData;
    out->insert(out->end(), piece.begin(), piece.begin() + n);
  }
  return s;
}

// Steps over the 8 signature bytes, the head length and the chunk list. Gives -1 when a number
// cannot be read or nothing follows the list.
int FirstLevelLetter(const Bytes& file) {
  CMemoryStream s(const_cast<uint8_t*>(file.data()), static_cast<uint32_t>(file.size()));
  s.position = 8;
  uint32_t v = 0, count = 0;
  if (PackedUInt::Read(&s, &v).failed() || PackedUInt::Read(&s, &count).failed()) return -1;
  for (uint32_t i = 0; i < count; ++i) {
    // One tag byte, then the length, then the payload. The length includes the raw size field of a
    // deflated chunk, so both kinds are skipped alike.
    s.position += 1;
    if (PackedUInt::Read(&s, &v).failed()) return -1;
    s.position += v;
  }
  return s.position < file.size() ? file[s.position] : -1;
}

// Differences are collected, so one run shows them together; only a failure to open or to get the
// header returns at once.
std::string CompareWithDesc(const Bytes& file, const FileDesc& desc) {
  std::ostringstream err;
  CMemoryStream stream(const_cast<uint8_t*>(file.data()), static_cast<uint32_t>(file.size()));
  CLockedContainer c;
  Status s = c.Open(&stream);
  if (s.failed()) return "open " + std::to_string(s.code());
  ContainerHeader h;
  if (c.GetHeader(&h).failed()) return "header";
  if (h.image_count != desc.images.size()) err << "image count " << h.image_count << "; ";
  if (h.version != 10) err << "version " << h.version << "; ";
  // The flag is compared as zero or non-zero, the value only when there are several images.
  if ((h.sequence_flag != 0) != (desc.sequence_flag != 0) || (desc.images.size() > 1 && h.sequence_value != desc.sequence_value))
    err << "sequence; ";
  if (c.GetRequiredSize() != file.size()) err << "required " << c.GetRequiredSize() << " of " << file.size() << "; ";
  for (size_t k = 0; k < desc.images.size(); ++k) {
    const ImageDesc& im = desc.images[k];
    ImageInfo info;
    s = c.GetImageInfo(static_cast<uint32_t>(k), &info);
    if (s.failed()) {
      err << "image " << k << " status " << s.code() << "; ";
      continue;
    }
    // A single image is expected at the origin, with only its size kept: a rectangle of 10, 20,
    // 74, 84 comes back as 0, 0, 64, 64.
    const Rect want = desc.images.size() == 1 ? Rect(0, 0, im.rect.Height(), im.rect.Width()) : im.rect;
    if (!(info.rect == want)) err << "image " << k << " rect; ";
    if (info.part_count != im.parts.size()) err << "image " << k << " parts; ";
    if (info.block.kind != im.kind || info.block.count != im.extra.size()) err << "image " << k << " block; ";
    // A block that does not own its stream counts as a difference and is not read.
    if (info.block.count != 0 && (info.block.owns == 0 || ToBytes(info.block.stream) != Concat(im.extra)))
      err << "image " << k << " extra bytes; ";
    if (info.palette_index != im.palette) err << "image " << k << " palette; ";
    if (desc.images.size() > 1 && desc.sequence_flag != 0 && info.per_image_value != im.per_image)
      err << "image " << k << " per-image value; ";
    // Written as a negation so that a NaN is reported too.
    if (!(info.availability >= 1.0f)) err << "image " << k << " availability " << info.availability << "; ";
    for (size_t j = 0; j < im.parts.size(); ++j) {
      const PartDesc& p = im.parts[j];
      PartInfo pi;
      s = c.GetPartInfo(static_cast<uint32_t>(k), static_cast<uint32_t>(j), &pi);
      if (s.failed()) {
        err << "part " << k << "/" << j << " status " << s.code() << "; ";
        continue;
      }
      if (!(pi.rect == p.rect) || pi.coded_width != p.coded_width || pi.coded_height != p.coded_height ||
          pi.segment_count != p.segments.size() || pi.coding_method != p.method)
        err << "part " << k << "/" << j << " info; ";
      for (size_t ch = 0; ch < p.segments.size(); ++ch) {
        CPagedMemoryStream sink;
        s = c.ReadPartData(static_cast<uint32_t>(k), static_cast<uint32_t>(j), static_cast<uint32_t>(ch), &sink);
        if (s.failed() || ToBytes(&sink) != p.segments[ch].bytes)
          err << "channel " << k << "/" << j << "/" << ch << "; ";
      }
    }
    uint32_t sizes[kMaxChannels] = {};
    if (c.GetChannelSizes(static_cast<uint32_t>(k), sizes).failed()) err << "channel sizes; ";
    for (size_t ch = 0; ch < im.parts.front().segments.size() && !im.parts.empty(); ++ch) {
      // The expected size of a channel is that of its largest part, not the sum over the parts.
      size_t most = 0;
      for (const auto& p : im.parts) most = std::max(most, p.segments[ch].bytes.size());
      if (sizes[ch] != most) err << "channel size " << ch << "; ";
    }
    uint32_t count = 0;
    if (c.GetItemCount(static_cast<int32_t>(k), &count).failed() || count != im.items.size()) err << "item count; ";
    // Bounded by both counts, so a wrong count is reported above without reading past the
    // description.
    for (uint32_t i = 0; i < count && i < im.items.size(); ++i) {
      uint32_t key = 0, size = 0;
      CPagedMemoryStream sink;
      if (c.GetItemInfo(static_cast<int32_t>(k), i, &key, &size).failed() || key != im.items[i].key ||
          size != im.items[i].data.size() || c.ReadItem(static_cast<int32_t>(k), i, &sink).failed() ||
          ToBytes(&sink) != im.items[i].data)
        err << "item " << k << "/" << i << "; ";
    }
  }
  uint32_t count = 0;
  if (c.GetItemCount(-1, &count).failed() || count != desc.items.size()) err << "file item count; ";
  for (uint32_t i = 0; i < count && i < desc.items.size(); ++i) {
    uint32_t key = 0, size = 0;
    CPagedMemoryStream sink;
    if (c.GetItemInfo(-1, i, &key, &size).failed() || key != desc.items[i].key ||
        c.ReadItem(-1, i, &sink).failed() || ToBytes(&sink) != desc.items[i].data)
      err << "file item " << i << "; ";
  }
  if (c.GetPaletteCount() != desc.palettes.size()) err << "palette count; ";
  for (size_t i = 0; i < desc.palettes.size(); ++i) {
    Palette p;
    if (c.ReadPalette(static_cast<uint32_t>(i), &p).failed() || p.count != desc.palettes[i].entries.size() ||
        p.special_index != desc.palettes[i].special) {
      err << "palette " << i << "; ";
      // Entries are compared only when the counts agree, because the loop below indexes the
      // description by the count that was read.
      continue;
    }
    for (size_t e = 0; e < p.count; ++e)
      if (p.entries[e].red != desc.palettes[i].entries[e][0] || p.entries[e].green != desc.palettes[i].entries[e][1] ||
          p.entries[e].blue != desc.palettes[i].entries[e][2] || p.entries[e].flag != 0)
        err << "palette " << i << " entry " << e << "; ";
  }
  if (c.HasPairTable() != (desc.pairs.empty() ? 0u : 1u)) err << "pair table presence; ";
  if (!desc.pairs.empty()) {
    CPairList list;
    if (c.ReadPairTable(&list).failed() || list.count() != desc.pairs.size()) {
      err << "pair table; ";
    } else {
      for (uint32_t i = 0; i < list.count(); ++i) {
        uint16_t key = 0, value = 0;
        list.GetAt(i, key, value).Ignore();
        if (key != desc.pairs[i].first || value != desc.pairs[i].second) err << "pair " << i << "; ";
      }
    }
  }
  return err.str();
}

std::string ReadAll(const Bytes& file, const FileDesc* expected, bool allow_bad_data) {
  CMemoryStream stream(const_cast<uint8_t*>(file.data()), static_cast<uint32_t>(file.size()));
  CLockedContainer c;
  const Status s = c.Open(&stream);
  // Code 3 is what a file that ends too early gives, so it is accepted for any input; 1, 2 and 4
  // pass only when bad data are allowed. An open that failed with an accepted code is still
  // queried further.
  const bool allowed = s.code() == 0 || s.code() == 3 ||
                       (allow_bad_data && (s.code() == 4 || s.code() == 2 || s.code() == 1));
  if (!allowed) return "open " + std::to_string(s.code());
  return ReadAllOpened(c, expected, allow_bad_data);
}

// The loops are capped at 3 images, 8 items, 4 palettes and 40 parts, because a damaged file may
// announce huge counts and would otherwise take very long.
std::string ReadAllOpened(CLockedContainer& c, const FileDesc* expected, bool allow_bad_data) {
  std::ostringstream err;
  auto allowed = [&](Status s) {
    return s.code() == 0 || s.code() == 3 || (allow_bad_data && (s.code() == 4 || s.code() == 2 || s.code() == 1));
  };
  Status s;
  // The results of these three are not checked; the calls only have to return.
  c.GetRequiredSize();
  c.GetAvailableBytes();
  c.GetHeadLength();
  ContainerHeader h;
  if (c.GetHeader(&h).failed()) return "";
  // Starts at -1, which selects the items of the file itself, and goes on with those of the
  // images.
  for (int32_t k = -1; k < static_cast<int32_t>(std::min<uint32_t>(h.image_count, 3)); ++k) {
    uint32_t count = 0;
    s = c.GetItemCount(k, &count);
    if (!allowed(s)) err << "item count " << s.code() << "; ";
    for (uint32_t i = 0; s.ok() && i < std::min<uint32_t>(count, 8); ++i) {
      uint32_t key = 0, size = 0, found = 0;
      CPagedMemoryStream sink;
      Status r = c.GetItemInfo(k, i, &key, &size);
      if (!allowed(r)) err << "item info " << r.code() << "; ";
      r = c.ReadItem(k, i, &sink);
      if (!allowed(r)) err << "item " << r.code() << "; ";
      r = c.CountItemsWithKey(k, key, &found);
      uint32_t idx[4];
      Status r2 = c.GetItemIndexes(k, key, idx, 4);
      // The index lookup may also answer 2, even when bad data are not allowed; the array it fills
      // has room for four indexes.
      if (!allowed(r) || !(allowed(r2) || r2.code() == 2)) err << "item keys; ";
    }
  }
  for (uint32_t i = 0, n = std::min<uint32_t>(c.GetPaletteCount(), 4); i < n; ++i) {
    Palette p;
    s = c.ReadPalette(i, &p);
    if (!allowed(s)) err << "palette " << s.code() << "; ";
  }
  if (c.HasPairTable() != 0) {
    CPairList list;
    s = c.ReadPairTable(&list);
    // Code 52 is accepted from the pair table alone.
    if (!allowed(s) && s.code() != 52) err << "pair table " << s.code() << "; ";
  }
  for (uint32_t k = 0; k < std::min<uint32_t>(h.image_count, 3); ++k) {
    ImageInfo info;
    s = c.GetImageInfo(k, &info);
    if (!allowed(s)) err << "image " << s.code() << "; ";
    if (s.failed()) continue;
    uint32_t sizes[kMaxChannels] = {}, cw = 0, chh = 0;
    s = c.GetChannelSizes(k, sizes);
    if (!allowed(s)) err << "channel sizes " << s.code() << "; ";
    s = c.GetMaxCodedSize(k, &cw, &chh);
    if (!allowed(s)) err << "max coded " << s.code() << "; ";
    for (uint32_t j = 0; j < std::min<uint32_t>(info.part_count, 40); ++j) {
      PartInfo pi;
      s = c.GetPartInfo(k, j, &pi);
      if (!allowed(s)) err << "part " << s.code() << "; ";
      if (s.failed()) continue;
      for (uint32_t ch = 0; ch < std::min<uint32_t>(pi.segment_count, kMaxChannels); ++ch) {
        CPagedMemoryStream sink;
        s = c.ReadPartData(k, j, ch, &sink);
        if (!allowed(s)) err << "channel " << s.code() << "; ";
        // The indexes are checked first, since the file may announce more images, parts or
        // channels than the description has.
        if (expected != nullptr && s.ok() && k < expected->images.size() && j < expected->images[k].parts.size() &&
            ch < expected->images[k].parts[j].segments.size() &&
            !IsPrefix(ToBytes(&sink), expected->images[k].parts[j].segments[ch].bytes))
          err << "channel " << k << "/" << j << "/" << ch << " not a prefix; ";
      }
    }
    // Changing the number of part readers makes the reader take the current image again, so this
    // also tests a second read. One reader is set again before the next image.
    if (c.SetPartReaderCount(2).failed() && !allow_bad_data) err << "part readers; ";
    c.SetPartReaderCount(1).Ignore();
  }
  return err.str();
}

}  // namespace vx::test
