// Process set-up shared by the programs with windows.
#pragma once

// Keeps a program that runs all day from growing while nothing leaks. Two
// things make the C library's heap creep: every worker thread (the HEX
// reader, the download, the station's lanes) gets a malloc arena of its own,
// and the window buffers of dialogs opened and closed (a megabyte and more
// each) move the library's mmap threshold up, so that later buffers come from
// the heap, where the memory freed stays fragmented. Two arenas and a fixed
// threshold keep the memory flat.
void keepMemoryFlat();
