// The cleaner front end: run driver, directory walk, cleaning workflow and
// temporary names. Every outcome is a line on standard output; nothing here
// returns an error to its caller and no failure stops the run.
#ifndef CLEANER_CLEANER_H_
#define CLEANER_CLEANER_H_

#include <cstdint>

// Files that met the detection rule in this run.
extern int32_t g_infectedCount;

// The whole run: banner, usage or the arguments in order, closing line.
// Always returns 0.
int RunCleaner(int argc, char** argv);

// Walks `dir` depth first; every regular file goes to CleanFile, except
// names ending in ".org". Symbolic links are not followed. Prints nothing.
void ScanDirectory(const char* dir);

// Detects, extracts, backs up and replaces one file.
void CleanFile(const char* path);

// A new temporary name "<dir><sep>dur<N>" for `prefix`, chosen as described
// in temp_name.cc, allocated with malloc (the caller frees it), or null.
char* MakeTempName(const char* dirArg, const char* prefix);

// Restarts the temporary-name counter, as at process start (tests only).
void ResetTempNameCounter();

#endif  // CLEANER_CLEANER_H_
