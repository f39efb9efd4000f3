// Test support: cabinets whose folders hold named files back to back, and
// the check that an extraction gave exactly those files.
#ifndef TESTS_SUPPORT_FOLDER_FILES_H_
#define TESTS_SUPPORT_FOLDER_FILES_H_

#include <string>
#include <vector>

#include "tests/support/cab_builder.h"
#include "tests/support/cab_memory_io.h"

namespace cabtest {

struct FileData {
  std::string name;
  Bytes data;
};

// Appends `folder` to the cabinet and one CFFILE per file, the files lying
// one after another in the folder's stream in the order given.
void AddFolder(CabSpec& cab, FolderSpec folder, const std::vector<FileData>& files);

// The files' bytes one after another: the folder's uncompressed stream.
Bytes ConcatFiles(const std::vector<FileData>& files);

// "" when the extraction succeeded and gave exactly `files`, byte for byte;
// otherwise a description of the first difference.
std::string CompareExtracted(const ExtractResult& result, const std::vector<FileData>& files);

}  // namespace cabtest

#endif  // TESTS_SUPPORT_FOLDER_FILES_H_
