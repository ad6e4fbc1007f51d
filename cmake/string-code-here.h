// Included before every C++ source of the Windows build (windows.cmake).
//
// libstdc++ declares std::string's members as instantiated in the library, so every object calls
// the copies in Debian's libstdc++.a. That archive was stripped: the unwind sections of those
// copies (.pdata$<function>, .xdata$<function>) lost the symbols by which lld ties them to their
// functions, and lld leaves them out of the DLL. An exception that leaves such a function (an
// out-of-memory std::bad_alloc from a string that grows, a std::length_error) then finds no way up
// the stack: the run-time ends the game, or under Wine the catch runs with the registers of the
// frames it passed not restored. Here the string members are instantiated in each object that
// uses them, by the compiler that writes their unwind tables; the library's copies go unused.
// The same switch that libstdc++'s own assertion mode uses: -1 turns off the instantiation
// declarations of std::string alone.
#pragma once
#include <bits/c++config.h>
#undef _GLIBCXX_EXTERN_TEMPLATE
#define _GLIBCXX_EXTERN_TEMPLATE -1
