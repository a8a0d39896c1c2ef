// Process set-up shared by the programs with windows.
#pragma once

// Every worker thread (the HEX reader, the download, the station's lanes)
// gets a malloc arena of its own, and memory freed there stays with that
// arena. A program that runs all day and starts thousands of short workers
// then grows by a megabyte every few minutes without leaking anything. Two
// arenas keep its memory flat; the threads never contend for them.
void limitMallocArenas();
