// Creation of directory trees for the files the library writes (caches, debug files).
#pragma once

extern "C" {

// Creates every missing directory of the path's directory part (the last component is a
// file name unless the path ends with '/'): 0, or -1 when one could not be made.
int TvkKrnoUnsafeBuildDirectoryEx(const char* path, int verbose);
int TvkKrnoUnsafeBuildDirectory(const char* path);
// The same under critical section 3.
int TvkKrnoBuildDirectory(const char* path);

}
