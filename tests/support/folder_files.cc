/*
 * Builds cabinet descriptions whose folders hold named files back to back, and checks an
 * extraction against those files. AddFolder and ConcatFiles walk the same list in the same order,
 * so the offsets AddFolder records match the positions of each file in the stream ConcatFiles
 * returns. CompareExtracted reports the first mismatch as text, with "" meaning success.
 */
#include "tests/support/folder_files.h"

#include <map>

namespace cabtest {

void AddFolder(CabSpec& cab, FolderSpec folder, const std::vector<FileData>& files) {
  // The index is the folder count before the push, so every file added here refers to the folder
  // just appended.
  const uint16_t index = static_cast<uint16_t>(cab.folders.size());
  cab.folders.push_back(std::move(folder));
  uint32_t offset = 0;
  for (const FileData& f : files) {
    FileSpec desc;
    desc.name = f.name;
    desc.cbFile = static_cast<uint32_t>(f.data.size());
    // Offsets run on from file to file: files of 3 and 5 bytes start at 0 and 3.
    desc.uoffFolderStart = offset;
    desc.iFolder = index;
    cab.files.push_back(desc);
    offset += desc.cbFile;
  }
}

Bytes ConcatFiles(const std::vector<FileData>& files) {
  Bytes all;
  for (const FileData& f : files) all.insert(all.end(), f.data.begin(), f.data.end());
  return all;
}

std::string CompareExtracted(const ExtractResult& result, const std::vector<FileData>& files) {
  if (!result.ok) return "extraction failed with erfOper " + std::to_string(result.erf.erfOper);
  const std::map<std::string, Bytes> got = result.ByName();
  // Comparing counts first catches extra extracted entries, which the per-name loop below would
  // not notice.
  if (got.size() != files.size()) {
    return std::to_string(got.size()) + " files extracted, expected " +
           std::to_string(files.size());
  }
  for (const FileData& f : files) {
    auto it = got.find(f.name);
    if (it == got.end()) return f.name + " was not extracted";
    if (it->second != f.data) {
      return f.name + ": " + std::to_string(it->second.size()) + " bytes differ from the " +
             std::to_string(f.data.size()) + " expected";
    }
  }
  return "";
}

}  // namespace cabtest
