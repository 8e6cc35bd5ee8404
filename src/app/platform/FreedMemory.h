#pragma once
// The memory the program has freed, handed back to the system. The allocator keeps freed
// memory for the allocations to come, even pages that hold nothing any more; what a one-time
// step such as the start-up frees would stay resident for the program's whole life.
namespace pirok {

// Gives the system back every page of the allocator's that no allocation holds: the unused
// pages inside its free blocks and the free end of each of its heaps, the threads' included.
// Any thread; it takes a moment over a large heap, so not every frame.
void returnFreedMemory();

}  // namespace pirok
