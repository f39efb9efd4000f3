#include "tests/support/infected_files.h"

#include "tests/support/program_runner.h"
#include "tests/support/temp_dir.h"

namespace testing_fs {

std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; i++) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    v[i] = static_cast<uint8_t>(x);
  }
  return v;
}

cabtest::CabSpec InfectedCabinet(const InfectedSpec& spec) {
  std::vector<uint8_t> first = spec.hostFirst ? spec.host : spec.companion;
  std::vector<uint8_t> second = spec.hostFirst ? spec.companion : spec.host;
  std::vector<uint8_t> folderData = first;
  folderData.insert(folderData.end(), second.begin(), second.end());

  cabtest::CabSpec cab;
  cab.folders.push_back(cabtest::StoredFolder(folderData, spec.blockSize));
  cabtest::FileSpec a;
  a.name = spec.hostFirst ? spec.hostName : spec.companionName;
  a.cbFile = static_cast<uint32_t>(first.size());
  cabtest::FileSpec b;
  b.name = spec.hostFirst ? spec.companionName : spec.hostName;
  b.cbFile = static_cast<uint32_t>(second.size());
  b.uoffFolderStart = a.cbFile;
  cab.files = {a, b};
  return cab;
}

std::vector<uint8_t> InfectedFile(const InfectedSpec& spec, const cabtest::CabSpec& cabinet) {
  return cabtest::MakeInfectedFile(spec.leading, cabtest::BuildCabinet(cabinet), spec.trailing);
}

std::vector<uint8_t> InfectedFile(const InfectedSpec& spec, const FolderMaker& makeFolder) {
  std::vector<uint8_t> folderData = spec.hostFirst ? spec.host : spec.companion;
  const std::vector<uint8_t>& second = spec.hostFirst ? spec.companion : spec.host;
  folderData.insert(folderData.end(), second.begin(), second.end());
  cabtest::CabSpec cabinet = InfectedCabinet(spec);
  cabinet.folders[0] = makeFolder(folderData);
  return InfectedFile(spec, cabinet);
}

std::string CleanWithProgram(const std::vector<InfectedCase>& cases) {
  TempDir root;
  TempDir tmp;
  std::vector<std::string> args;
  std::string expected = "Processing ...\n";
  for (const InfectedCase& c : cases) {
    const std::string& p = c.spec.hostName;
    WriteFile(root / p, c.file);
    args.push_back(p);
    expected +=
        "Cleaning file " + p + "\nFile " + p + " cleaned, backup was saved as " + p + ".org\n";
  }
  ProgramOptions options;
  options.cwd = root.path();
  options.env["TMP"] = tmp.path();
  ProgramResult r = RunCleanerProgram(args, options);
  if (r.status != 0 || r.timedOut) return "the program exited with " + std::to_string(r.status);
  if (AfterBanner(r.out) != expected) return "the program printed:\n" + r.out;
  for (const InfectedCase& c : cases) {
    const std::string& p = c.spec.hostName;
    if (ReadFile(root / p) != c.spec.host) return p + " does not hold its host";
    if (ReadFile(root / (p + ".org")) != c.file) return p + ".org is not the infected file";
  }
  if (!ListDir(tmp.path()).empty()) return "files were left in TMP";
  return "";
}

std::vector<uint8_t> InfectedFile(const InfectedSpec& spec) {
  return InfectedFile(spec, InfectedCabinet(spec));
}

}  // namespace testing_fs
