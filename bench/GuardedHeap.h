#pragma once

// The fuzz program's replacement of the C runtime heap (GuardedHeap.cpp): every block ends right
// before a page the program may not touch, so reading or writing past a block's end faults at
// once, and a freed block's pages are given back, so a use after free faults too. What a fault
// cannot catch (bytes of alignment slack, a free of something that is not a block) is counted.
namespace guardedheap {

// Failures found without a fault since the program started; each was also printed.
unsigned long Errors();

// True when the heap's address space ran out or nearly did (the program should end and be
// started again).
bool Exhausted();

}  // namespace guardedheap
