// Test support: builds cabinet images in memory with control over every field.
//
// Describe a cabinet with CabSpec (header fields, reserve sizes and areas,
// neighbour names, folders with their data blocks, file entries) and call
// BuildCabinet. The image is laid out as: header, reserve sizes and header
// reserve, names, folder table, file table, then each folder's data blocks in
// folder order. Every offset and count is computed from the layout unless an
// override is set, so a test can break exactly one field. Data blocks carry a
// correct checksum unless asked otherwise.
//
// Split blocks across a set: give the earlier cabinet's last folder a last
// block with cbUncomp 0 holding the first piece, and the later cabinet's
// folder 0 a first block with the second piece and the whole block's
// cbUncomp (SplitBlock makes the two pieces).
#ifndef TESTS_SUPPORT_CAB_BUILDER_H_
#define TESTS_SUPPORT_CAB_BUILDER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cabtest {

using Bytes = std::vector<uint8_t>;

Bytes ToBytes(const std::string& s);

// The format's checksum, written independently of the engine's.
uint32_t Checksum(const uint8_t* data, size_t n, uint32_t seed);

enum class Csum { kCorrect, kZero, kWrong, kExplicit };

struct DataBlockSpec {
  Bytes payload;  // the bytes of ab
  uint16_t cbUncomp = 0;
  Csum csum = Csum::kCorrect;
  uint32_t csumValue = 0;                  // used with Csum::kExplicit
  Bytes reserve;                           // padded with zeros / cut to the cabinet's cbCFData
  std::optional<uint16_t> cbDataOverride;  // cbData field differing from payload size
};

struct FolderSpec {
  uint16_t typeCompress = 0;
  std::vector<DataBlockSpec> blocks;
  Bytes reserve;  // padded with zeros / cut to the cabinet's cbCFFolder
  std::optional<uint32_t> coffCabStartOverride;
  std::optional<uint16_t> cCFDataOverride;
};

struct FileSpec {
  std::string name;
  uint32_t cbFile = 0;
  uint32_t uoffFolderStart = 0;
  uint16_t iFolder = 0;
  uint16_t date = 0;
  uint16_t time = 0;
  uint16_t attribs = 0;
  bool nameNul = true;  // false: the name bytes are written without their NUL
};

struct CabSpec {
  uint32_t signature = 0x4643534D;  // "MSCF"
  uint16_t version = 0x0103;
  uint16_t setID = 0;
  uint16_t iCabinet = 0;
  // Reserve: present when reservePresent is set or any size is non-zero.
  bool reservePresent = false;
  uint16_t cbCFHeader = 0;
  uint8_t cbCFFolder = 0;
  uint8_t cbCFData = 0;
  Bytes headerReserve;  // padded with zeros / cut to cbCFHeader
  // Names: a set pair adds its flag (prev: 0x0001, next: 0x0002).
  std::optional<std::pair<std::string, std::string>> prev;  // cabinet, disk
  std::optional<std::pair<std::string, std::string>> next;
  uint16_t extraFlags = 0;  // OR-ed into the computed flags
  std::vector<FolderSpec> folders;
  std::vector<FileSpec> files;
  // Overrides of computed header fields.
  std::optional<uint16_t> flagsOverride;
  std::optional<uint16_t> cFoldersOverride;
  std::optional<uint16_t> cFilesOverride;
  std::optional<uint32_t> cbCabinetOverride;
  std::optional<uint32_t> coffFilesOverride;
  Bytes trailing;  // appended after the last data block
};

// Positions of the parts of a built image, for tests that patch bytes.
struct CabLayout {
  uint32_t folderTable = 0;
  uint32_t fileTable = 0;
  std::vector<uint32_t> filePos;                // CFFILE i
  std::vector<std::vector<uint32_t>> blockPos;  // CFDATA j of folder i
  uint32_t size = 0;
};

Bytes BuildCabinet(const CabSpec& desc, CabLayout* layout = nullptr);

// Cuts data into stored blocks of at most blockSize bytes (32768 by default).
std::vector<DataBlockSpec> StoredBlocks(const Bytes& data, size_t blockSize = 32768);
// A stored folder (typeCompress 0) holding data.
FolderSpec StoredFolder(const Bytes& data, size_t blockSize = 32768);
// A folder of the given method whose blocks are (payload, cbUncomp) pairs.
FolderSpec CompressedFolder(uint16_t typeCompress,
                            const std::vector<std::pair<Bytes, uint16_t>>& blocks);
// Splits a block after `at` payload bytes: the first piece has cbUncomp 0,
// the second keeps the block's cbUncomp. Both get correct checksums.
std::pair<DataBlockSpec, DataBlockSpec> SplitBlock(const DataBlockSpec& block, size_t at);

// leadingBytes + cabinetImage + trailingBytes.
Bytes MakeInfectedFile(const Bytes& leadingBytes, const Bytes& cabinetImage,
                       const Bytes& trailingBytes);

}  // namespace cabtest

#endif  // TESTS_SUPPORT_CAB_BUILDER_H_
