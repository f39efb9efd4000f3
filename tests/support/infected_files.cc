/*
 * Builds infected-file fixtures and runs the cleaner on them end to end. InfectedCabinet lays the
 * host and companion in one stored folder, in the order hostFirst picks. The InfectedFile
 * overloads wrap the built cabinet between the spec's leading and trailing bytes; one of them
 * first swaps in a folder made by the caller from the same stream. CleanWithProgram writes the
 * fixtures, runs the program once on all of them, and checks the output, the files and their
 * backups.
 */
#include "tests/support/infected_files.h"

#include "tests/support/program_runner.h"
#include "tests/support/temp_dir.h"

namespace testing_fs {

std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  // Seed 0 starts the state at 1. Each byte is the low 8 bits of the state after one xorshift
  // step, so the same n and seed always give the same bytes.
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; i++) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    v[i] = static_cast<uint8_t>(x);
  }
  return v;
}

cabtest::CabSpec InfectedCabinet(const InfectedSpec& desc) {
  std::vector<uint8_t> first = desc.hostFirst ? desc.host : desc.companion;
  std::vector<uint8_t> second = desc.hostFirst ? desc.companion : desc.host;
  std::vector<uint8_t> folderData = first;
  folderData.insert(folderData.end(), second.begin(), second.end());

  cabtest::CabSpec cab;
  cab.folders.push_back(cabtest::StoredFolder(folderData, desc.blockSize));
  cabtest::FileSpec a;
  a.name = desc.hostFirst ? desc.hostName : desc.companionName;
  a.cbFile = static_cast<uint32_t>(first.size());
  cabtest::FileSpec b;
  b.name = desc.hostFirst ? desc.companionName : desc.hostName;
  b.cbFile = static_cast<uint32_t>(second.size());
  // The second entry starts where the first one's bytes end in the folder stream.
  b.uoffFolderStart = a.cbFile;
  cab.files = {a, b};
  return cab;
}

std::vector<uint8_t> InfectedFile(const InfectedSpec& desc, const cabtest::CabSpec& cabinet) {
  return cabtest::MakeInfectedFile(desc.leading, cabtest::BuildCabinet(cabinet), desc.trailing);
}

std::vector<uint8_t> InfectedFile(const InfectedSpec& desc, const FolderMaker& makeFolder) {
  std::vector<uint8_t> folderData = desc.hostFirst ? desc.host : desc.companion;
  const std::vector<uint8_t>& second = desc.hostFirst ? desc.companion : desc.host;
  folderData.insert(folderData.end(), second.begin(), second.end());
  // Starting from InfectedCabinet keeps the entries' names, sizes and offsets, so makeFolder must
  // encode exactly folderData for them to stay valid.
  cabtest::CabSpec cabinet = InfectedCabinet(desc);
  cabinet.folders[0] = makeFolder(folderData);
  return InfectedFile(desc, cabinet);
}

std::string CleanWithProgram(const std::vector<InfectedCase>& cases) {
  TempDir root;
  TempDir tmp;
  std::vector<std::string> args;
  std::string expected = "Processing ...\n";
  for (const InfectedCase& c : cases) {
    const std::string& p = c.desc.hostName;
    WriteFile(root / p, c.file);
    args.push_back(p);
    // For "a.exe" this expects "Cleaning file a.exe", then "File a.exe cleaned, backup was saved
    // as a.exe.org", in argument order.
    expected +=
        "Cleaning file " + p + "\nFile " + p + " cleaned, backup was saved as " + p + ".org\n";
  }
  ProgramOptions options;
  options.cwd = root.path();
  // TMP gets a directory of its own so the last check can see whether the program left scratch
  // files there.
  options.env["TMP"] = tmp.path();
  ProgramResult r = RunCleanerProgram(args, options);
  // A run that was killed or timed out fails here, since its status is -1.
  if (r.status != 0 || r.timedOut) return "the program exited with " + std::to_string(r.status);
  if (AfterBanner(r.out) != expected) return "the program printed:\n" + r.out;
  for (const InfectedCase& c : cases) {
    const std::string& p = c.desc.hostName;
    if (ReadFile(root / p) != c.desc.host) return p + " does not hold its host";
    if (ReadFile(root / (p + ".org")) != c.file) return p + ".org is not the infected file";
  }
  if (!ListDir(tmp.path()).empty()) return "files were left in TMP";
  return "";
}

std::vector<uint8_t> InfectedFile(const InfectedSpec& desc) {
  return InfectedFile(desc, InfectedCabinet(desc));
}

}  // namespace testing_fs
