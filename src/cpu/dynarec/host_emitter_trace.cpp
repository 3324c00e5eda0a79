// The counts a block keeps of its way (dynarec_trace.h): one added to a
// word of its record where a pass starts and where a jump it counts leaves
// by either side. Where it leaves RAX is free (the exit sets EAX to its
// word) and no flag of the host's is read any more; at its start no flag
// of the host's is read, but RAX is kept.
#include "cpu/dynarec/host_emitter_impl.h"

void HostEmitter::Impl::TakeExitCount(bool fall_through) {
    uint32_t*& count = fall_through ? exit_count_on : exit_count_taken;
    if (!count) return;
    mov(rax, reinterpret_cast<uint64_t>(count));
    add(dword[rax], 1);
    count = nullptr;
}

void HostEmitter::CountNextExit(uint32_t* taken, uint32_t* on) {
    impl_->exit_count_taken = taken;
    impl_->exit_count_on = on;
}

void HostEmitter::CountPass(uint32_t* count) {
    Impl& g = impl_->Flushed();
    g.push(g.rax);
    g.mov(g.rax, reinterpret_cast<uint64_t>(count));
    g.add(g.dword[g.rax], 1);
    g.pop(g.rax);
}
