// The program's standard output. Each message is formatted whole, as printf
// formats it, and handed to the platform layer in one PlatformWriteOutput
// call: a line is never written in pieces, and lines appear in the order in
// which they were printed.
#ifndef PLATFORM_OUTPUT_H_
#define PLATFORM_OUTPUT_H_

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void OutputPrintf(const char* format, ...);

#endif  // PLATFORM_OUTPUT_H_
