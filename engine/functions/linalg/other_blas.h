// Other copies of BLAS's library loaded in the process beside the engine's (numpy and
// scipy bundle their own), whose idle threads must not hold the cores the engine's
// matrix work wants.
//
// After each of its threaded calls such a library keeps its threads polling for more
// work, without yielding their cores, for 2^28 processor clock ticks by default (about
// a tenth of a second): engine work started meanwhile (a numpy product and then the
// engine's, back to back) shares every core with one of them and gets about half the
// machine. Once the engine's matrix work has found such a library, the library's
// threads poll for as long as the engine's own (2^20 ticks, under half a millisecond)
// and then sleep; they wake as before at their library's next call.
//
// The poll is a number the library keeps for itself and reads at every turn of its
// threads' loop; it is found through the symbol table of the library's file, once per
// library, and only after checking that the file is the one mapped (a library without
// that table, or whose layout differs, is left alone).
#pragma once

namespace vlm::other_blas {

// Cuts the polling of the libraries loaded since the last call (a look at the loader's
// count when none was). Safe from any thread.
void quiet();

}  // namespace vlm::other_blas
