/*
 * Lays out a cabinet image byte by byte from a CabSpec and records in a CabLayout where each part
 * landed. Each header, table and data-block field is filled from the layout unless the spec
 * overrides it. Fields that depend on later parts get zeroed space first and are written once
 * those parts exist: each folder's block offset, cbCabinet and coffFiles. The block helpers cut or
 * wrap payloads into DataBlockSpecs, which BuildCabinet then frames with headers and checksums.
 */
#include "tests/support/cab_builder.h"

#include <algorithm>
#include <stdexcept>

namespace cabtest {
namespace {

void Put8(Bytes& b, size_t at, uint8_t v) { b[at] = v; }
// Little-endian writes into bytes that already exist: the vector is never grown, so `at` plus the
// width must be within its size.
void Put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
// Returns exactly n bytes, zero-padded or cut; e.g. a 3-byte src with n 5 gives the three bytes
// then two zeros.
Bytes Fit(const Bytes& src, size_t n) {
  Bytes out(n, 0);
  std::copy_n(src.begin(), std::min(n, src.size()), out.begin());
  return out;
}
// With nul false the name is left unterminated, so the next entry's bytes follow it directly.
void AppendName(Bytes& b, const std::string& s, bool nul = true) {
  b.insert(b.end(), s.begin(), s.end());
  if (nul) b.push_back(0);
}

}  // namespace

Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// XORs the data into seed as little-endian 32-bit words, then XORs in the 0 to 3 leftover bytes
// packed with the first highest; e.g. bytes 01 02 03 04 05 with seed 0 give 0x04030201 ^ 0x05 =
// 0x04030204.
uint32_t Checksum(const uint8_t* data, size_t n, uint32_t seed) {
  uint32_t c = seed;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    c ^= static_cast<uint32_t>(data[i]) | static_cast<uint32_t>(data[i + 1]) << 8 |
         static_cast<uint32_t>(data[i + 2]) << 16 | static_cast<uint32_t>(data[i + 3]) << 24;
  }
  uint32_t tail = 0;
  for (; i < n; ++i) tail = (tail << 8) | data[i];
  return c ^ tail;
}

Bytes BuildCabinet(const CabSpec& desc, CabLayout* layout) {
  // The reserve sizes and header reserve are written when asked for explicitly or when any reserve
  // size is non-zero.
  const bool reserve = desc.reservePresent || desc.cbCFHeader || desc.cbCFFolder || desc.cbCFData;
  uint16_t flags = desc.extraFlags;
  if (desc.prev) flags |= 0x0001;
  if (desc.next) flags |= 0x0002;
  if (reserve) flags |= 0x0004;
  // The override replaces the whole computed value, including the prev, next and reserve bits
  // derived above.
  if (desc.flagsOverride) flags = *desc.flagsOverride;

  // Bytes 8 and 16 stay zero until the end, when the image size and file table offset are known;
  // bytes 4, 12 and 20 are never written.
  Bytes img(36, 0);
  Put32(img, 0, desc.signature);
  Put16(img, 24, desc.version);
  Put16(img, 26, desc.cFoldersOverride.value_or(static_cast<uint16_t>(desc.folders.size())));
  Put16(img, 28, desc.cFilesOverride.value_or(static_cast<uint16_t>(desc.files.size())));
  Put16(img, 30, flags);
  Put16(img, 32, desc.setID);
  Put16(img, 34, desc.iCabinet);
  if (reserve) {
    Bytes r(4, 0);
    Put16(r, 0, desc.cbCFHeader);
    Put8(r, 2, desc.cbCFFolder);
    Put8(r, 3, desc.cbCFData);
    Append(img, r);
    Append(img, Fit(desc.headerReserve, desc.cbCFHeader));
  }
  if (desc.prev) {
    AppendName(img, desc.prev->first);
    AppendName(img, desc.prev->second);
  }
  if (desc.next) {
    AppendName(img, desc.next->first);
    AppendName(img, desc.next->second);
  }

  CabLayout lay;
  lay.folderTable = static_cast<uint32_t>(img.size());
  // Each folder entry is 8 bytes plus cbCFFolder of reserve; the table is zeroed now and filled
  // once each folder's data offset is known.
  const size_t folderSize = 8 + desc.cbCFFolder;
  img.resize(img.size() + folderSize * desc.folders.size(), 0);

  lay.fileTable = static_cast<uint32_t>(img.size());
  for (const FileSpec& f : desc.files) {
    lay.filePos.push_back(static_cast<uint32_t>(img.size()));
    Bytes e(16, 0);
    Put32(e, 0, f.cbFile);
    Put32(e, 4, f.uoffFolderStart);
    Put16(e, 8, f.iFolder);
    Put16(e, 10, f.date);
    Put16(e, 12, f.time);
    Put16(e, 14, f.attribs);
    Append(img, e);
    AppendName(img, f.name, f.nameNul);
  }

  for (size_t i = 0; i < desc.folders.size(); ++i) {
    const FolderSpec& fo = desc.folders[i];
    const size_t entry = lay.folderTable + i * folderSize;
    // By default, coffCabStart is the current image size, which is where this folder's first block
    // is about to be appended.
    Put32(img, entry, fo.coffCabStartOverride.value_or(static_cast<uint32_t>(img.size())));
    Put16(img, entry + 4, fo.cCFDataOverride.value_or(static_cast<uint16_t>(fo.blocks.size())));
    Put16(img, entry + 6, fo.typeCompress);
    Bytes fr = Fit(fo.reserve, desc.cbCFFolder);
    std::copy(fr.begin(), fr.end(), img.begin() + static_cast<long>(entry + 8));

    // One row per folder, even a folder with no blocks, so that row i always matches folder i.
    lay.blockPos.emplace_back();
    for (const DataBlockSpec& b : fo.blocks) {
      lay.blockPos.back().push_back(static_cast<uint32_t>(img.size()));
      // cbData is a 16-bit field, so a larger payload could not be described.
      if (b.payload.size() > 0xFFFF) throw std::invalid_argument("block payload over 65535");
      Bytes h(8, 0);
      Put16(h, 4, b.cbDataOverride.value_or(static_cast<uint16_t>(b.payload.size())));
      Put16(h, 6, b.cbUncomp);
      Append(h, Fit(b.reserve, desc.cbCFData));
      // The sum covers the payload first, then the header from cbData onward (cbData, cbUncomp,
      // reserve), seeded with the payload's sum; the checksum field itself is excluded. An
      // overridden cbData is what gets summed.
      uint32_t c = Checksum(b.payload.data(), b.payload.size(), 0);
      c = Checksum(h.data() + 4, h.size() - 4, c);
      switch (b.csum) {
        case Csum::kCorrect:
          break;
        case Csum::kZero:
          c = 0;
          break;
        case Csum::kWrong:
          // Off by one from the correct sum; when that would wrap to 0 it uses 2, so the result
          // never equals the correct sum and is never zero.
          c = (c + 1 != 0) ? c + 1 : 2;
          break;
        case Csum::kExplicit:
          c = b.csumValue;
          break;
      }
      Put32(h, 0, c);
      Append(img, h);
      Append(img, b.payload);
    }
  }
  Append(img, desc.trailing);

  // Written last because cbCabinet counts the trailing bytes as well.
  Put32(img, 8, desc.cbCabinetOverride.value_or(static_cast<uint32_t>(img.size())));
  Put32(img, 16, desc.coffFilesOverride.value_or(lay.fileTable));
  lay.size = static_cast<uint32_t>(img.size());
  if (layout) *layout = lay;
  return img;
}

// E.g. 70000 bytes with blockSize 32768 give blocks of 32768, 32768 and 4464; empty data gives no
// blocks.
std::vector<DataBlockSpec> StoredBlocks(const Bytes& data, size_t blockSize) {
  std::vector<DataBlockSpec> out;
  for (size_t at = 0; at < data.size(); at += blockSize) {
    const size_t n = std::min(blockSize, data.size() - at);
    DataBlockSpec b;
    b.payload.assign(data.begin() + static_cast<long>(at),
                     data.begin() + static_cast<long>(at + n));
    b.cbUncomp = static_cast<uint16_t>(n);
    out.push_back(std::move(b));
  }
  return out;
}

FolderSpec StoredFolder(const Bytes& data, size_t blockSize) {
  FolderSpec f;
  f.typeCompress = 0;
  f.blocks = StoredBlocks(data, blockSize);
  return f;
}

FolderSpec CompressedFolder(uint16_t typeCompress,
                            const std::vector<std::pair<Bytes, uint16_t>>& blocks) {
  FolderSpec f;
  f.typeCompress = typeCompress;
  for (const auto& [payload, cbUncomp] : blocks) {
    DataBlockSpec b;
    b.payload = payload;
    b.cbUncomp = cbUncomp;
    f.blocks.push_back(std::move(b));
  }
  return f;
}

// Both pieces keep the block's reserve; `at` equal to the payload size gives an empty second
// piece. Checksum mode and cbData override are reset so each piece is framed from its own bytes.
std::pair<DataBlockSpec, DataBlockSpec> SplitBlock(const DataBlockSpec& block, size_t at) {
  if (at > block.payload.size()) throw std::invalid_argument("split point past the payload");
  DataBlockSpec first = block, second = block;
  first.payload.assign(block.payload.begin(), block.payload.begin() + static_cast<long>(at));
  first.cbUncomp = 0;
  first.csum = Csum::kCorrect;
  first.cbDataOverride.reset();
  second.payload.assign(block.payload.begin() + static_cast<long>(at), block.payload.end());
  second.csum = Csum::kCorrect;
  second.cbDataOverride.reset();
  return {first, second};
}

// Plain concatenation: offsets inside the image still count from the image's own first byte.
Bytes MakeInfectedFile(const Bytes& leadingBytes, const Bytes& cabinetImage,
                       const Bytes& trailingBytes) {
  Bytes out = leadingBytes;
  Append(out, cabinetImage);
  Append(out, trailingBytes);
  return out;
}

}  // namespace cabtest
