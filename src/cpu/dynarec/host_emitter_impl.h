// The code generator behind HostEmitter, shared by the files that emit
// each kind of code (host_emitter.cpp: the frame, loads, stores, ALU and
// flags; host_emitter_memory.cpp: memory access and the translation cache;
// host_emitter_charges.cpp: checks and charges; host_emitter_chains.cpp:
// jumps, calls, chains and exits; host_emitter_x87.cpp: the x87 forms).
#pragma once

// Errors of the code generator are recorded, not thrown: a block that does
// not fit is refused by its caller, and nothing unwinds through the run loop.
#define XBYAK_NO_EXCEPTION
#include <xbyak/xbyak.h>

#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "cpu/dynarec/dynarec_flags.h"
#include "cpu/dynarec/host_emitter.h"
#include "cpu/dynarec/host_encoder.h"

// The six status flags of EFLAGS, and the same without AF and CF.
constexpr uint32_t kStatus = 0x8D5;
constexpr uint32_t kStatusNoAf = 0x8C5;
constexpr uint32_t kStatusNoCf = 0x8D4;
constexpr uint32_t kCarryFlag = 0x001;
// OF, AF and CF: what the logic operations always clear.
constexpr uint32_t kLogicZeros = 0x811;

struct HostEmitter::Impl : HostEncoder {
    Impl(uint8_t* at, size_t room) : HostEncoder(room, at) {}

    // Starts anew on another buffer: the code generator, its scratch state
    // and its pending sites are reused from one block to the next.
    void Reuse(uint8_t* at, size_t room) {
        Restart(room, at);
        slice_base_offset = slice_offset = step_start_offset = 0;
        start = checked = quick_body = pentium_have = pentium_run_fast = timed_have = timed_body = other_way =
            ways_join = Spot{};
        timed_after_charge = timed_general = timed_steady = timed_steady_not_taken = Spot{};
        pentium_settled = pentium_general = Spot{};
        tail_copy = first_run_fast = copy_run_linked = Spot{};
        first_run_held_count = first_run_accesses = 0;
        first_run_settled = false;
        apart_not_taken = apart_end = string_general = string_done = Spot{};
        store_group = StoreGroup{};
        string_copies_live = false;
        settle_copies_live = false;
        copies_through_step = false;
        steady_pentium = false;
        cycles_unread = false;
        run_waits_held = false;
        run_start_in_rsi = false;
        run_selected = pass_called = false;
        run_need_at = 0;
        whole_byte_loads = false;
        run_waits_in_eax_at = -1;
        run_last_kept_at = -1;
        run_last_waits_in_eax = false;
        run_waits_constant = -1;
        run_waits_room = 0;
        run_start_proved = false;
        run_start_classes = 0;
        run_loop_entry = nullptr;
        run_first_leave = nullptr;
        run_owes_onward = false;
        run_leaves_aside = false;
        onward = Onward{};
        cached = 0;
        cache_regs = kCacheRegisters;
        hold_count = 0;
        write_through = timed_hold = false;
        timed_regs = kTimedRunCacheRegisters;
        held_count = 0;
        copy_valid[0] = copy_valid[1] = false;
        copies_at = -1;
        copies_joins = joins - 1;
        unread_count = 0;
        step_stored_at = stored_at = index_step_at = -1;
        exit_flag_count = 0;
        loop_flags_slots = 0;
        loop_flags_mark = 0;
        taken_way_armed = false;
        taken_way_save = apart_save = run_taken_save = TakenWaySave{};
        run_taken_armed = false;
        taken_way_saves = 0;
        tables_apart = false;
        saved_at = host_flags_at = -1;
        host_flag_branches = host_flag_sets = 0;
        host_carries = 0;
        deferred_exits.clear();
        cold_code.clear();
        hammock_joins.clear();
        hammock_open = false;
        guess_key = false;
        loaded_at_r10 = -1;
        hammock_select = HammockSelect{};
        pass = PassGuard{};
        run_earlier = run_have = run_check = Spot{};
        kept_check = KeptCheck{};
        pending = Pending{};
        shared_exit_code = nullptr;
        for (const uint8_t*& e : shared_exits) e = nullptr;
    }

    // The places a run's hammocks join (TimedRunTaken::hammock), the last
    // one still to bind at the back: the taken ways set aside jump to them.
    std::deque<Spot> hammock_joins;
    bool hammock_open = false;
    // The open hammock whose ways the run computes both (TimedRunTaken::
    // select): what its join puts back where the jump was taken.
    struct HammockSelect {
        bool open = false, done = false;
        uint32_t written[2] = {};
        unsigned n = 0, skipped = 0;
        int32_t cycles = 0;
        uint32_t step_start = 0;
        bool start_in_rsi = false;
    } hammock_select;

    // R11D holds the key of a JMP's slot for its exit's guess (KeepGuessKey).
    bool guess_key = false;

    // Fixed registers of compiled code (all kept across calls by the host ABI).
    const Xbyak::Reg64& cpu = rbx;
    const Xbyak::Reg64& run = rbp;
    const Xbyak::Reg32& at = r12d;
    const Xbyak::Reg32& flags = r13d;
    const Xbyak::Reg64& cycles = r14;
    const Xbyak::Reg32& count = r15d;

    const Xbyak::Reg& Scratch(int which, unsigned bytes) {
        if (which == 0)
            return bytes == 1   ? static_cast<const Xbyak::Reg&>(al)
                   : bytes == 2 ? static_cast<const Xbyak::Reg&>(ax)
                                : eax;
        return bytes == 1 ? static_cast<const Xbyak::Reg&>(cl) : bytes == 2 ? static_cast<const Xbyak::Reg&>(cx) : ecx;
    }

    // EIP, the run's cycles and its instruction count as the compiled code
    // has moved them but not yet written to their registers: straight-line
    // code of translated instructions sums them here, and they are written
    // where something reads them or the code may be left. Every operation
    // that reads them, calls out or binds a place another one jumps to
    // starts with Flushed (or takes what it needs of them itself); an exit
    // adds them on its own way out (ExitWith), and an exit emitted later
    // (DeferExit) keeps the amounts of the place that asked for it.
    // The processor's slice count owed since the step began (BeginStep):
    // slice, when set, stands for slice_cycles = slice_base + step_start.
    struct Pending {
        uint32_t eip = 0, cycles = 0, count = 0;
        bool slice = false;
    };
    Pending pending;
    // A group of stack members (StackGroupCheck): the amounts owed at its
    // check, its way one by one and the join.
    Pending group_pending;
    Spot group_apart, group_join;
    uint32_t slice_base_offset = 0, slice_offset = 0, step_start_offset = 0;
    // Just past BeginStep's store of the step start (the cycles then): while
    // the code runs straight on from there, the cycles register still holds it.
    int32_t step_stored_at = -1;
    // Just past the last Store of scratch A, and the field and width it wrote.
    int32_t stored_at = -1;
    uint32_t stored_off = 0;
    unsigned stored_bytes = 0;
    // Just past StepIndex, and the element it stepped by: EDX still holds
    // that step (negated with DF set) while the code runs straight on.
    int32_t index_step_at = -1;
    unsigned index_step_element = 0;
    // The slice count through the given register (its value and the host
    // flags are lost); step_in_cycles: the cycles register holds the step
    // start, which need not be read back from the run record.
    void StoreSlice(const Xbyak::Reg32& r, bool step_in_cycles = false) {
        mov(r, dword[run + slice_base_offset]);
        if (step_in_cycles)
            add(r, r14d);
        else
            add(r, dword[run + step_start_offset]);
        mov(dword[cpu + slice_offset], r);
    }
    // While the host's flags are those of a deferred operation (HostFlagsGive)
    // the amounts go in by LEA, which leaves them alone.
    void AddPending(const Pending& p) {
        if (StraightFrom(host_flags_at)) {
            if (p.eip) lea(at, ptr[r12 + p.eip]);
            if (p.cycles) lea(cycles, ptr[cycles + p.cycles]);
            if (p.count) lea(count, ptr[r15 + p.count]);
            host_flags_at = int32_t(getSize());
            return;
        }
        if (p.eip) add(at, p.eip);
        if (p.cycles) add(cycles, p.cycles);
        if (p.count) add(count, p.count);
    }
    // keep_a false: for an operation that loses EAX anyway, which the
    // slice count is then written through without keeping it.
    Impl& Flushed(bool keep_a = true) {
        // (It moves EIP and the counts and stores the slice count through
        // EAX: the copies hold past it where the block keeps them so.)
        const bool keep = copies_past_counts && CopiesLive();
        AddPending(pending);
        if (pending.slice) {
            const bool step_in_cycles = StraightFrom(step_stored_at);
            if (keep_a) push(rax);
            StoreSlice(eax, step_in_cycles);
            if (keep_a) pop(rax);
        }
        pending = Pending{};
        if (keep) copies_at = int32_t(getSize());
        return *this;
    }
    // Flushed for an operation that keeps EAX while `scratch` is free: the
    // slice count goes through the scratch register rather than through EAX
    // pushed and popped around it, whose reload by the pop would make what
    // reads EAX next (an indirect jump's target: its limit compare and the
    // exit's lookup) wait on a store's forwarding.
    Impl& FlushedThrough(const Xbyak::Reg32& scratch) {
        AddPending(pending);
        if (pending.slice) StoreSlice(scratch, StraightFrom(step_stored_at));
        pending = Pending{};
        return *this;
    }
    // Only the cycles, for what reads them but neither EIP nor the count.
    Impl& CyclesFlushed() {
        if (pending.cycles) add(cycles, pending.cycles);
        pending.cycles = 0;
        return *this;
    }
    // EIP as an operand of a call: the register's value plus what is pending.
    void PendingEip(const Xbyak::Reg32& to) {
        if (pending.eip)
            lea(to, ptr[r12 + pending.eip]);
        else
            mov(to, at);
    }

    // EFLAGS = (EFLAGS & ~mask) | (host flags & keep). LAHF and SETO
    // rather than PUSHFQ, which costs several times as much on some hosts
    // (it reads the whole flags word, system flags and all): AH takes SF,
    // ZF, AF, PF and CF at their EFLAGS positions, AL the overflow three
    // places up, and rotating DX by eight puts both where EFLAGS has them.
    // Scratch A and B are kept; EDX is lost.
    void TakeFlags(uint32_t mask, uint32_t keep) {
        mov(edx, eax);
        lahf();
        seto(al);
        shl(al, 3);
        xchg(eax, edx);
        ror(dx, 8);
        and_(edx, keep);
        and_(flags, ~mask);
        or_(flags, edx);
    }
    // The same where nothing reads scratch A after it, which the flags then
    // go through (EDX kept): two instructions fewer.
    void TakeFlagsLosingA(uint32_t mask, uint32_t keep) {
        lahf();
        seto(al);
        shl(al, 3);
        ror(ax, 8);
        and_(eax, keep);
        and_(flags, ~mask);
        or_(flags, eax);
    }

    // Compares the pairing memo at RDX with the processor's pairing record
    // and interlock mask (offsets of those in the processor and in the
    // memo): a record that differs goes to miss, the mask's comparison is
    // left in the host flags (equal: the memo holds). The memo's mask is a
    // byte, or a dword when wide (so that a value above any 8-bit mask can
    // stand for an empty memo). EAX is lost.
    void CompareMemo(uint32_t pairing, uint32_t pair_in, uint32_t mask, uint32_t mask_in, bool wide, Spot& miss) {
        mov(eax, dword[cpu + pairing]);
        cmp(eax, dword[rdx + pair_in]);
        jne(miss, T_NEAR);
        if (wide) {
            movzx(eax, byte[cpu + mask]);
            cmp(eax, dword[rdx + mask_in]);
        } else {
            mov(al, byte[cpu + mask]);
            cmp(al, byte[rdx + mask_in]);
        }
    }
    // ECX = accesses times the timing model's wait per access (8.8 cycles)
    // plus the processor's fraction of a cycle; EDX is lost. The fraction
    // is below one cycle, and compiled code reads and writes only its low
    // byte, so that each load is served by the store before it (a wider
    // load than the last store would wait for the store to retire).
    void WaitAndFraction(uint32_t timing, uint32_t memory_wait, uint32_t fraction, uint32_t accesses) {
        movzx(edx, byte[cpu + fraction]);
        mov(rcx, qword[cpu + timing]);
        mov(ecx, dword[rcx + memory_wait]);
        if (accesses != 1) imul(ecx, ecx, accesses);
        add(ecx, edx);
    }

    Spot start;
    Spot checked;
    Spot quick_body;
    // Two ways through the same instructions (CallCheckOtherWay).
    Spot other_way;
    Spot ways_join;
    // Where the way without charges of a fully timed run goes on in the
    // other way at a conditional jump taken (TimedRunBranch).
    Spot run_branches[HostEmitter::kTimedRunBranches];
    // An x87 move's way to its routine (X87Register, then SlowPathBegin/End).
    // Shared: code set aside for later (cold_code) may still jump to it.
    std::shared_ptr<Xbyak::Label> slow_path;
    std::unique_ptr<Xbyak::Label> slow_done;
    // A MOVS element's general way and where it joins the short one
    // (MoveStringDirectBegin/End), and the copies (ESI and EDI) the short
    // way leaves there: the join keeps those both ways leave.
    Spot string_general, string_done;
    // LoopKeepsStringNotes, until the next element takes it (and notes
    // that it did).
    bool string_notes_kept = false;
    bool string_notes_taken = false;
    bool string_copies_live = false;
    bool string_copy_valid[2] = {};
    uint32_t string_copy_offset[2] = {};
    // A Pentium run's way without charges ended by a settle that the next
    // instruction's step follows (PentiumRunSettle): the copies it went to
    // the join with, which the way one by one loads there too (SameWay),
    // so that the step after the join (an indirect jump's address, say)
    // takes them instead of reading back the stores just made.
    // copies_through_step: the step begun right after that join keeps them.
    bool settle_copies_live = false;
    bool settle_copy_valid[2] = {};
    uint32_t settle_copy_offset[2] = {};
    bool copies_through_step = false;
    // Code the fast paths reach only when they give up (the x87 forms'
    // computations on the host's unit, a Pentium run's x87 slow paths),
    // set aside and emitted where nothing runs into it (after the jump at
    // the end of a run's fast way, or after the block's code), so that the
    // fast paths run straight on instead of jumping over it. Such code
    // reads nothing of the emitter's state but its labels.
    // The pass a Pentium run that loops back in place is inside while its
    // fast way is emitted (shadow: the memo's spare start, else 0). Its jump
    // back does not test the fetch window: only routines called inside the
    // pass can close it, and each call there tests it as it returns
    // (WindowAfterCall), cold code included (its pass is the one it was set
    // aside in).
    struct PassGuard {
        uint64_t shadow = 0;
        uint32_t start_in_run = 0, start_size = 0, fetch_length = 0;
        uint32_t next_at[3] = {};
        unsigned nexts = 0;
    };
    PassGuard pass;
    struct ColdList {
        const PassGuard* now = nullptr;
        std::vector<std::pair<std::function<void(Impl&)>, PassGuard>> items;
        template <class F>
        void push_back(F&& f) {
            items.emplace_back(std::function<void(Impl&)>(std::forward<F>(f)), *now);
        }
        size_t size() const { return items.size(); }
        void clear() { items.clear(); }
    };
    ColdList cold_code{&pass, {}};
    // After a call into a routine inside such a pass: a window the routine
    // closed takes the pass's start in the run record over to the memo's
    // spare start, the same charges and records with no jump back linked,
    // so that the jump back leaves by the way its test of the link leaves
    // (the block's end). The caller-saved RCX, RSI and RDI are lost, which
    // the call has lost already; RAX and RDX (its answer) are kept.
    void WindowAfterCall() {
        if (!pass.shadow) return;
        pass_called = true;
        const PassGuard p = pass;
        Spot gone, on;
        cmp(dword[cpu + p.fetch_length], 0);
        je(gone, Xbyak::CodeGenerator::T_NEAR);
        L(on);
        cold_code.push_back([p, gone, on](Impl& c) mutable {
            c.L(gone);
            c.mov(c.rsi, c.qword[c.run + p.start_in_run]);
            c.mov(c.rdi, p.shadow);
            c.mov(c.ecx, p.start_size / 8);
            c.rep();
            c.movsq();
            c.mov(c.rdi, p.shadow);
            for (unsigned k = 0; k < p.nexts; ++k) c.mov(c.qword[c.rdi + p.next_at[k]], 0);
            c.mov(c.qword[c.run + p.start_in_run], c.rdi);
            c.jmp(on, Xbyak::CodeGenerator::T_NEAR);
        });
    }
    // A timed run's operand check whose way in line found the kept linear
    // address below `below` (TimedRunOperandCheck) hands its way out of
    // line (from `other`: `look` finds and notes the page's waits) to the
    // access right after it, which goes on from there to the host tables
    // and needs no compare of its own on the way in line.
    struct KeptCheck {
        bool pending = false;
        uint32_t below = 0;
        Spot other;
        std::function<void(Impl&)> look;
    };
    KeptCheck kept_check;
    // A timed run's check of a PUSH's, POP's or RET's kept slot whose way in
    // line found the linear address below the plain RAM's limit
    // (TimedRunAccessCheck given the form's stack) leaves the slot's host
    // address in R10 on both its ways: in line straight from that RAM, and
    // from `other` (after `look` noted the page's waits) through the host
    // tables, a way the form right after lays out of line (HostEmitter::Push,
    // Pop, ReturnNear: TakeSlotCheck) and which comes back to `back`. The
    // form itself then tests nothing of its slot but the stack's width.
    struct SlotCheck {
        bool pending = false;
        Spot other, back;
        std::function<void(Impl&)> look;
    };
    SlotCheck slot_check;
    // A group of stores (BeginStoreGroup): where its two ways join, and the
    // copies its start found.
    struct StoreGroup {
        bool open = false;
        Spot join;
        bool copy_valid[2] = {};
        uint32_t copy_offset[2] = {};
    };
    StoreGroup store_group;
    // A span's read (HostEmitter::SpanHost without a write) left to the
    // LoadHost after it: the bytes at this register plus the displacement
    // (-1: none).
    int span_read_base = -1;
    // Just past a LoadHost that read at R10 (KeepGuessKey).
    int32_t loaded_at_r10 = -1;
    int32_t span_read_at = 0;
    void EmitColdCode() {
        const PassGuard keep = pass;
        for (size_t i = 0; i < cold_code.size(); ++i) {
            std::function<void(Impl&)> emit = std::move(cold_code.items[i].first);
            pass = cold_code.items[i].second;
            emit(*this);
        }
        pass = keep;
        cold_code.clear();
    }

    // Guest fields held in host registers (free of the fixed registers, the
    // scratch values and the flag work) while a quick version runs.
    static constexpr int kCacheRegisters[6] = {6, 7, 8, 9, 10, 11};  // esi edi r8d-r11d
    // Inside a Pentium run with memory accesses (HoldRunRegisters): the
    // accesses take R8-R10 as scratch and the run's charges R8 and R9, so
    // only these are free to hold guest registers there.
    static constexpr int kRunCacheRegisters[3] = {6, 7, 11};  // esi edi r11d
    // A fully timed 486 run's held registers (HoldTimedRunRegisters): the
    // same three, its charges keeping to R8-R10.
    static constexpr int kTimedRunCacheRegisters[3] = {6, 7, 11};  // esi edi r11d
    // With accesses, whose checks keep their operand in R11D: ESI and EDI;
    // with the noted start in RSI as well, EDI alone (no copies are made
    // while registers are held).
    static constexpr int kTimedRunAccessRegisters[2] = {6, 7};  // esi edi
    static constexpr int kTimedRunStartRegisters[1] = {7};      // edi
    const int* timed_regs = kTimedRunCacheRegisters;
    // Such a run's held registers are written through: every write of one
    // goes to its field as well, so that memory holds every register exact
    // on each way out and nothing needs writing back (Spill does nothing).
    bool write_through = false;
    bool timed_hold = false;
    // Guest registers held where the run's checks and charges take their
    // scratch (R8-R11): a quick version's, not a fully timed run's, whose
    // held ones leave R8-R10 free (and R11 where it has no access).
    bool QuickHolds() const { return cached && !write_through; }
    // The host registers cached_offset[i] is held in: one of the sets above.
    const int* cache_regs = kCacheRegisters;
    // The Pentium run charges' two registers: RDI and RSI, or R8 and R9
    // while a run holds guest registers in those.
    bool RunHolds() const { return cached && cache_regs == kRunCacheRegisters; }
    Xbyak::Reg64 RunStep() const { return RunHolds() ? r8 : rdi; }
    Xbyak::Reg64 RunBefore() const { return RunHolds() ? r9 : rsi; }
    Xbyak::Reg32 RunBefore32() const { return RunHolds() ? r9d : esi; }
    // The guest fields the next Pentium run holds (HoldRunRegisters), taken
    // by its start.
    uint32_t hold_offset[3] = {};
    unsigned hold_count = 0;
    uint32_t cached_offset[6] = {};
    unsigned cached = 0;
    // The quick version's held registers, for code emitted after its end
    // that runs with them held (TimedSteadyBegin).
    uint32_t held_offset[6] = {};
    unsigned held_count = 0;

    // Write-through copies of guest dwords in ESI and EDI while no register
    // is held: a 32-bit Store of a field copies scratch A into one as well
    // (a narrower one at the start of a copied field goes into its copy),
    // and a Load of the field takes the copy instead of reading back a
    // value still on its way to memory (a store-to-load forwarding, several
    // cycles on the guest's dependency chain). The fields in memory stay
    // exact, so exits and routines need nothing. A copy holds only while
    // the code runs straight on through Load, Store and the operations that
    // keep ESI and EDI (Copies::Kept): any other code emitted, or a place
    // another jump lands on, drops them all.
    static constexpr int kCopyRegisters[2] = {7, 6};  // edi esi
    uint32_t copy_offset[2] = {};
    bool copy_valid[2] = {};
    // A byte loaded into a register without a copy makes one (Store).
    bool whole_byte_loads = false;
    // The copies hold past code that moves only EIP and the counts (the
    // amounts owed, a JMP taken in place), and the way not taken of a jump
    // whose taken way leaves starts with those it found (CopiesPastCounts).
    bool copies_past_counts = false;
    unsigned copy_next = 0;
    int32_t copies_at = -1;
    // For Load and Store: the copies as the code before left them, and the
    // chain carried on past the operation.
    struct Copies {
        explicit Copies(Impl& g) : g(g) {
            if (g.cached || !g.CopiesLive()) {
                g.copy_valid[0] = g.copy_valid[1] = false;
                g.unread_count = 0;
            }
        }
        ~Copies() { g.copies_at = int32_t(g.getSize()); }
        Impl& g;
        // For an operation that changes neither the copies nor a guest field.
        // With local_joins, the places it binds are reached only from its own
        // code, and every way out of it that does not come back leaves the
        // block (so it may bind labels and still keep the copies).
        struct Kept {
            explicit Kept(Impl& g, bool local_joins = false) : g(g), live(g.CopiesLive()), local_joins(local_joins) {
                // Its ways out read every field as memory holds it.
                if (local_joins) g.unread_count = 0;
            }
            ~Kept() {
                if (!live) return;
                g.copies_at = int32_t(g.getSize());
                if (local_joins) g.copies_joins = g.joins;
            }
            Impl& g;
            bool live;
            bool local_joins;
        };
    };
    // The places bound up to the end of a Kept with local_joins: the last of
    // them, if code ends there, is reached from nowhere else.
    uint32_t copies_joins = 0;
    // The copies still hold: nothing but Load, Store and Kept operations was
    // emitted since they were last noted, and no jump from elsewhere lands
    // here.
    bool CopiesLive() const {
        return copies_at >= 0 && copies_at == int32_t(getSize()) && (last_join < copies_at || joins == copies_joins);
    }
    // The registers the next instructions use (SoonUsed).
    uint32_t soon_used = 0;
    // The copy a new one replaces: the one written longest ago, unless it
    // holds a register the next instructions use and the other does not.
    // (While a run holds its noted start in RSI only EDI takes copies.)
    unsigned NewCopySlot() const {
        if (run_start_in_rsi) return 0;
        const auto soon = [&](unsigned i) {
            return copy_valid[i] && copy_offset[i] < 32 && (copy_offset[i] & 3) == 0 &&
                   ((soon_used >> (copy_offset[i] / 4)) & 1);
        };
        return soon(copy_next) && !soon(copy_next ^ 1) ? copy_next ^ 1 : copy_next;
    }
    int CopyOf(uint32_t off) const {
        for (unsigned i = 0; i < 2; ++i)
            if (copy_valid[i] && copy_offset[i] == off) return kCopyRegisters[i];
        return -1;
    }
    // Before the Store of scratch A into the field at off.
    void CopyStored(unsigned bytes, uint32_t off) {
        if (cached) return;
        unsigned slot = 2;
        for (unsigned i = 0; i < 2; ++i) {
            if (!copy_valid[i]) continue;
            if (copy_offset[i] == off && bytes == 4) {
                slot = i;
            } else if (copy_offset[i] == off) {
                // The low byte or word written (XOR ECX,ECX then MOV CL,AL,
                // a zero extension without MOVZX): the copy takes it too, so
                // that a dword read of the register right after comes from
                // the copy, not from memory past a narrower store, which
                // the host cannot forward to a wider load.
                if (bytes == 1)
                    mov(Xbyak::Reg8(kCopyRegisters[i], true), al);
                else
                    mov(Xbyak::Reg16(kCopyRegisters[i]), ax);
            } else if (off < copy_offset[i] + 4 && copy_offset[i] < off + bytes) {
                copy_valid[i] = false;  // part of it written
            }
        }
        if (bytes != 4) return;
        // The copy written longest ago gives way: a register stored over
        // and over keeps its copy beside the one stored in between.
        // (While a run holds its noted start in RSI only EDI takes copies.)
        if (slot == 2) slot = NewCopySlot();
        copy_next = slot ^ 1;
        mov(Xbyak::Reg32(kCopyRegisters[slot]), eax);
        copy_offset[slot] = off;
        copy_valid[slot] = true;
    }

    // Stores of guest fields made on the chain the copies live on, that
    // nothing has read back from memory yet: on that chain nothing leaves
    // the block and only a Load without a copy (or an address) reads a
    // field, so a later Store that covers one of them leaves its bytes never
    // read, and the earlier store becomes a NOP of its length. Registers a
    // run of register forms writes over and over (a shift into EBX, then an
    // XOR with it, then EBX again) reach memory once.
    struct UnreadStore {
        int32_t at;
        uint32_t off;
        uint8_t length, bytes;
    };
    static constexpr unsigned kUnreadStores = 4;
    UnreadStore unread[kUnreadStores] = {};
    unsigned unread_count = 0;
    // A read of [off, off + bytes) from memory: the stores it meets were seen.
    void FieldRead(uint32_t off, unsigned bytes) {
        unsigned kept = 0;
        for (unsigned i = 0; i < unread_count; ++i)
            if (!(off < unread[i].off + unread[i].bytes && unread[i].off < off + bytes)) unread[kept++] = unread[i];
        unread_count = kept;
    }
    // Before the Store of [off, off + bytes) from at: the unread stores it
    // covers are undone, and it is noted in their place once its length is
    // known (NoteUnread).
    void CoverUnread(uint32_t off, unsigned bytes) {
        unsigned kept = 0;
        for (unsigned i = 0; i < unread_count; ++i) {
            const UnreadStore& u = unread[i];
            if (off <= u.off && u.off + u.bytes <= off + bytes) {
                WriteNop(u.at, u.length);
                continue;
            }
            unread[kept++] = u;
        }
        unread_count = kept;
    }
    void NoteUnread(int32_t at, uint32_t off, unsigned bytes) {
        const int32_t length = int32_t(getSize()) - at;
        if (length < 2 || length > 8 || Xbyak::GetError()) return;
        if (unread_count == kUnreadStores) {
            for (unsigned i = 1; i < kUnreadStores; ++i) unread[i - 1] = unread[i];
            --unread_count;
        }
        unread[unread_count++] = UnreadStore{at, off, uint8_t(length), uint8_t(bytes)};
    }
    // The host's recommended NOP of 2 to 8 bytes over the code at at.
    void WriteNop(int32_t at, unsigned length) {
        static constexpr uint8_t kNops[7][8] = {
            {0x66, 0x90},
            {0x0F, 0x1F, 0x00},
            {0x0F, 0x1F, 0x40, 0x00},
            {0x0F, 0x1F, 0x44, 0x00, 0x00},
            {0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00},
            {0x0F, 0x1F, 0x80, 0x00, 0x00, 0x00, 0x00},
            {0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
        };
        std::memcpy(top_ + at, kNops[length - 2], length);
    }

    int CachedRegister(uint32_t off) const {
        for (unsigned i = 0; i < cached; ++i)
            if (cached_offset[i] == off) return cache_regs[i];
        return -1;
    }
    void Spill() {
        if (write_through) return;
        for (unsigned i = 0; i < cached; ++i) mov(dword[cpu + cached_offset[i]], Xbyak::Reg32(cache_regs[i]));
    }
    // The held registers read back from the processor, after code that may
    // have changed them there (a routine called in the block's way).
    void Reload() {
        for (unsigned i = 0; i < cached; ++i) mov(Xbyak::Reg32(cache_regs[i]), dword[cpu + cached_offset[i]]);
    }

    // The counts the next chained exit adds to (HostEmitter::CountNextExit),
    // each emitted and cleared by TakeExitCount: taken on its way for an
    // EIP other than its fall-through (ExitChainedUnlessAt: its one way
    // out), on on ExitChained's way for the fall-through. RAX and the
    // host's flags are lost.
    uint32_t* exit_count_taken = nullptr;
    uint32_t* exit_count_on = nullptr;
    void TakeExitCount(bool fall_through = false);

    // The host's flags as a deferred operation left them: SaveFlagOperands
    // notes its slot (saved_at: just past the save), the operation right
    // after it notes where its code ends (host_flags_at, host_flags_slot);
    // a move or an LEA after it moves that mark on.
    int32_t saved_at = -1, host_flags_at = -1;
    uint32_t saved_slot = 0, host_flags_slot = 0;
    unsigned host_flag_branches = 0;
    unsigned host_flag_sets = 0;  // SETccs emitted so
    unsigned host_carries = 0;
    // from_save: the operation's code began right after the save.
    void NoteHostFlags(bool from_save) {
        if (!from_save) return;
        host_flags_at = int32_t(getSize());
        host_flags_slot = saved_slot;
    }

    // Whether the host's flags give condition cc as the guest's would: they
    // are still the deferred operation's, whose item the exits hold now and
    // which wrote every flag cc reads (INC and DEC leave the host's CF as
    // it was, not as the guest's).
    // Whether code that changes only scratch registers may move the host's
    // flags' mark on (a load, an address, a SETcc): not while a compare's
    // operands wait in scratch A and B for its taken way's store of them.
    bool ScratchMayChange() const { return !run_taken_save.held && !taken_way_save.held; }
    bool HostFlagsGive(int cc) const {
        const HostEmitter::DeferredFlags* d = OwedFor(cc, true);
        return d && StraightFrom(host_flags_at) && d->offset == host_flags_slot;
    }
    // The operation the exits owe every flag cc reads to, when one does
    // and the host's redoing it gives them (INC and DEC set no CF).
    // straight: the host's flags are the operation's own, not done again
    // (a shift is never done again for them, but its own may serve).
    const HostEmitter::DeferredFlags* OwedFor(int cc, bool straight = false) const {
        const uint32_t need = ConditionFlags(cc);
        for (unsigned i = 0; i < exit_flag_count; ++i) {
            const HostEmitter::DeferredFlags& d = exit_flags[i];
            if (d.looped || (d.mask & need) != need) continue;
            if (d.op >= HostEmitter::kShiftFlags && d.op < HostEmitter::kMultiplyFlags)
                return straight && !(need & ~ShiftHostFlags(d.op - HostEmitter::kShiftFlags, d.bytes)) ? &d : nullptr;
            // (A multiply's host flags are not the guest's.)
            if (d.op >= HostEmitter::kShiftFlags) return nullptr;
            return d.op >= 8 && (need & 0x001) ? nullptr : &d;
        }
        return nullptr;
    }

    // Goes to target when guest condition cc (0-15, as in Jcc) does not
    // hold, read from the guest's EFLAGS bits directly (loading them into
    // the host's flags would cost a POPF each time): a nonzero test means
    // the even condition of the pair holds. Flags the exits still owe are
    // the host's own jump on the same condition instead: straight on the
    // host's flags when they still hold them (HostFlagsGive), else after
    // the operation that owes them all is done again on its saved operands
    // (EFLAGS stays as it is: the exits still recompute them); owed by
    // more than one, they are recomputed into EFLAGS first. EAX, ECX and
    // EDX are lost.
    void JumpUnless(int cc, Spot& target) {
        if (HostFlagsGive(cc)) {
            JumpTo(cc ^ 1, target, T_NEAR);
            ++host_flag_branches;
            return;
        }
        if (const HostEmitter::DeferredFlags* d = OwedFor(cc)) {
            Redo(*d);
            JumpTo(cc ^ 1, target, T_NEAR);
            return;
        }
        TestCondition(cc);
        if (cc & 1)
            jnz(target, T_NEAR);
        else
            jz(target, T_NEAR);
    }
    // The host's ZF clear when the even condition of cc's pair holds, read
    // from the guest's EFLAGS bits (what the exits owe them done first).
    // EAX, ECX and EDX are lost.
    void TestCondition(int cc) {
        MaterializeFlags(ConditionFlags(cc));
        static const uint32_t kMask[6] = {0x800, 0x01, 0x40, 0x41, 0x80, 0x04};  // O C Z C|Z S P
        const unsigned pair = unsigned(cc) >> 1;
        if (pair < 6) {
            test(flags, kMask[pair]);
            return;
        }
        // L: SF != OF (OF moved down onto SF); LE: that or ZF.
        mov(eax, flags);
        shr(eax, 4);
        xor_(eax, flags);
        and_(eax, 0x80);
        if (pair == 7) {
            mov(edx, flags);
            and_(edx, 0x40);
            or_(eax, edx);
        }
    }

    // Inside the Pentium quick version: where a pass whose start the memo
    // covers takes its charge.
    Spot pentium_have;
    // Inside a Pentium run: past PentiumRunEnter's checks, where a jump back
    // to the run's start from its close goes on (PentiumRunClose).
    Spot pentium_run_fast;
    // The next run's start's way out of line, placed with its exit stub
    // (PentiumRunExitStub): the memo's earlier start, then the refill. It
    // goes on at run_have (RDX the start that holds) or run_check, which
    // PentiumRunEnter binds.
    Spot run_earlier, run_have, run_check;
    // Inside such a run's way without charges whose every way out sets the
    // cycles anew from the run's memo (PentiumRunEnter's cycles_unread): the
    // members' own counts are not added (AddCounts, the short jumps' counts).
    bool cycles_unread = false;
    // A conditional jump whose taken way the caller emits before its way
    // not taken (JumpShortTakenWay, JumpShortKnownTakenWay, then
    // JumpNotTakenWay): where that way begins, where the routine's way joins
    // its end, and what it adds there (the jump, what was owed before it,
    // and whether the cycles were unread then).
    Spot apart_not_taken, apart_end;
    HostEmitter::ShortJump apart_jump{};
    Pending apart_owed;
    bool apart_unread = false;
    // The jump has a routine's way that joins the way not taken
    // (JumpShortKnownTakenWay).
    bool apart_routine = false;
    // The copies as the jump found them, when it branched on the host's
    // flags alone (nothing emitted before its host jump): the way not
    // taken, which only that jump and the routine's way (which reads them
    // back from their fields) lead to, starts with them.
    struct CopiesAt {
        bool live = false;
        uint32_t offset[2] = {};
        bool valid[2] = {};
        unsigned next = 0;
    };
    CopiesAt apart_copies;
    CopiesAt CopiesNow() const {
        CopiesAt c;
        c.live = !cached && CopiesLive();
        for (unsigned i = 0; i < 2; ++i) {
            c.offset[i] = copy_offset[i];
            c.valid[i] = copy_valid[i];
        }
        c.next = copy_next;
        return c;
    }
    // Where code goes on that only the place where `c` was taken leads to
    // (with whatever it ran in between leaving the block): the copies hold
    // again. The stores before it were read by the way that left.
    void CopiesAgain(const CopiesAt& c) {
        if (!c.live) return;
        for (unsigned i = 0; i < 2; ++i) {
            copy_offset[i] = c.offset[i];
            copy_valid[i] = c.valid[i];
        }
        copy_next = c.next;
        unread_count = 0;
        copies_at = int32_t(getSize());
        copies_joins = joins;
    }
    // Inside a fully timed run's members before its last (TimedRunEnter to
    // TimedRunLast): the cycles register holds the processor's wait total
    // instead, which every way out of them stores before it sets the cycles
    // anew.
    bool run_waits_held = false;
    // Between such a run's start and its closing jump, RSI holds the
    // noted start as well (TimedRun::start_in_rsi).
    bool run_start_in_rsi = false;
    // The Pentium run being emitted has a selected jump (SelectedJumpBegin),
    // and its pass called a routine that may close the fetch window
    // (WindowAfterCall).
    bool run_selected = false;
    bool pass_called = false;
    // PentiumRunNeedAt's offset for the run being emitted.
    uint32_t run_need_at = 0;
    // What the latest fully timed run's start proved that holds while its
    // members run (TimedRunEnter), with paging off: the fetches from its
    // code page and the next one priced as plain code (each proof a page
    // number, or kDramProof for a page taken for DRAM by its place), and
    // the access classes whose plain RAM waits it compared.
    static constexpr uint32_t kDramProof = 0xFFFFFFFFu;
    // The latest looping fully timed run's start (TimedRunEnter), for the
    // run whose next pass comes in at run_loop_entry: its first member's
    // leave, emitted before that entry so that a pass runs on from it into
    // the first member (TimedRunFirstLeave hands it out).
    const uint8_t* run_loop_entry = nullptr;
    uint8_t* run_first_leave = nullptr;
    // The run started after such a transfer on the way in line whose
    // settle left its state unstored: its first member's leave stores it.
    bool run_owes_onward = false;
    HostEmitter::TimedRun run_owed{};
    // The run's members' ways out before they ran are laid with the cold
    // code (HostEmitter::TimedRunLeavesAside).
    bool run_leaves_aside = false;
    bool run_start_proved = false;
    // Set by a member of the run being emitted whose ways out leave other
    // than through the run's leaves to the way one by one (a branch taken
    // out, a store's or a jump's exit, a RET's fold): its start then fills
    // no lines of its own (TimedRun::fill_mask).
    bool run_fill_refused = false;
    uint32_t run_start_proofs[2] = {};
    uint8_t run_start_classes = 0;
    // A run that ended in a jump the block goes on after (TimedRunOnward)
    // jumps to `to` on its way in line; the next run's start binds it to a
    // shorter start of its own that takes those proofs and the interlock
    // mask the transfer's settle stored, or, with no such run next, the
    // place after the transfer's one by one way (TimedRunOnwardHere).
    struct Onward {
        bool pending = false;
        bool proved = false;
        uint32_t proofs[2] = {};
        uint8_t classes = 0;
        uint8_t interlock_mask = 0;
        Spot to;
        // The run that ended in the transfer left its settle's state
        // unstored (TimedRun::onward_owed): that run and its layout.
        bool owed = false;
        HostEmitter::TimedRun run{};
        HostEmitter::InlineChargeLayout layout{};
    };
    Onward onward;
    // Just past TimedRunLast's store of a held wait total, which it left in
    // EAX as well: the last member's check that follows takes it from there
    // rather than reading back the store.
    int32_t run_waits_in_eax_at = -1;
    // Just past TimedRunLast's load of the noted start when no check
    // follows it (a JMP onward whose check's notes are owed), moved on past
    // each piece whose way in line leaves RAX and the cycles register alone
    // (the JMP's leave jumped over, its limit compare): while the code runs
    // on from there, the cycles register holds the noted start, and with
    // run_last_waits_in_eax EAX the wait total, for the JMP's settle.
    int32_t run_last_kept_at = -1;
    bool run_last_waits_in_eax = false;
    // The waits of the latest run member's accesses when its checks found
    // them on its way in line as a constant (plain RAM below the limit, or
    // a page whose waits equal those): the run record's note is then not
    // written, and whatever adds that member's waits takes this instead
    // (-1: take the note).
    int64_t run_waits_constant = -1;
    // What is left of the run's TimedRun::waits_room for the charges after.
    uint32_t run_waits_room = 0;
    // Inside the fully timed quick version: where a pass begins.
    Spot timed_have;
    // ... and where its instructions begin, past the checks.
    Spot timed_body;
    // Where a pass charged by itself goes on after its charge, and where its
    // jump not taken is charged (TimedPassTaken).
    Spot timed_after_charge;
    Spot timed_general;
    // The steady passes' copy of the body and its not-taken exit.
    Spot timed_steady;
    Spot timed_steady_not_taken;
    // The Pentium quick version's: where its settled passes go on, and its
    // jump not taken.
    Spot pentium_settled;
    // The first instruction of a loop's copied tail (HostEmitter::TailCopyHere).
    Spot tail_copy;
    // The block's first run's way without charges, where the copied tail's
    // closing jump, linked to a start of that run's memo, goes on
    // (PentiumRunClose's into_first): the guest registers the run holds
    // there, and its accesses.
    Spot first_run_fast;
    // The copied tail's run's way in past its start's compare, where the
    // forward jump into it, linked to a start of its memo, goes on
    // (HostEmitter::PentiumRunTakenOn's linked).
    Spot copy_run_linked;
    uint32_t first_run_held[3] = {};
    unsigned first_run_held_count = 0;
    uint32_t first_run_accesses = 0;
    bool first_run_settled = false;
    Spot pentium_general;
    bool steady_pentium = false;

    // Its length grows with the flags the block leaves to its exits (each
    // one still owed is worked out here), so a jump over it is asked for
    // near: tried short, and made again rel32 only where it does not reach.
    void ExitWith(uint8_t* exit_code, uint32_t word) {
        Spill();
        MaterializeFlags();
        AddPending(pending);
        if (pending.slice) StoreSlice(eax);
        if (const uint8_t* shared = SharedExit(exit_code, word)) {
            jmp(shared);
            return;
        }
        mov(eax, word);
        // (A stand-in for a way out laid with the cold code, HostEncoder::
        // NewStandIn, leads there.)
        jmp(reinterpret_cast<const void*>(exit_code));
    }
    // The routines that set an exit word and jump to shared_exit_code, one
    // per word below kSharedExits (HostEmitter::ShareExits): an exit through
    // one takes a jump where it would take the word's move and the jump.
    // Exits are many (every access and check has one) and rarely taken, so
    // their bytes are most of what they cost.
    static constexpr uint32_t kSharedExits = HostEmitter::kSharedExits;
    const uint8_t* shared_exit_code = nullptr;
    const uint8_t* shared_exits[kSharedExits] = {};
    const uint8_t* SharedExit(const uint8_t* exit_code, uint32_t word) const {
        return exit_code && exit_code == shared_exit_code && word < kSharedExits ? shared_exits[word] : nullptr;
    }
    // Whether an exit from here would be that routine alone: no register
    // held, no flag owed, nothing pending.
    const uint8_t* BareExit(const uint8_t* exit_code, uint32_t word) const {
        if (cached || pending.eip || pending.cycles || pending.count || pending.slice) return nullptr;
        for (unsigned i = 0; i < exit_flag_count; ++i)
            if (exit_flags[i].mask & kStatus) return nullptr;
        return SharedExit(exit_code, word);
    }
    // Leaves through exit_code with word where the host's condition cc (as
    // a Jcc's low bits) holds, else goes on: one jump straight to the shared
    // routine when the exit would be that alone, else a jump over the exit
    // in line (that jump's place in the source is the caller's).
    void ExitOn(int cc, uint8_t* exit_code, uint32_t word,
                const std::source_location& place = std::source_location::current()) {
        if (const uint8_t* shared = BareExit(exit_code, word)) {
            const int64_t disp = shared - getCurr();
            if (disp == int64_t(int32_t(disp))) {
                Bytes e{Out()};
                e.Put(0x0F);
                e.Put(uint8_t(0x80 | cc));
                e.Imm(uint32_t(disp - 6), 4);
                Emit(e);
                return;
            }
        }
        Spot go_on;
        JumpTo(cc ^ 1, go_on, T_NEAR, place);
        ExitWith(exit_code, word);
        L(go_on);
    }

    // Exits that memory and stack accesses take only when the fast path
    // refuses them, emitted after the block's code (EmitDeferredExits) so
    // the accesses run straight on without jumping over them: each with the
    // held registers and flags left to the exits where it was asked for.
    struct DeferredExit {
        Spot at;
        uint32_t cached_offset[6];
        unsigned cached;
        const int* cache_regs;
        HostEmitter::DeferredFlags flags[4];
        unsigned flag_count;
        Pending pending;
        uint8_t* exit_code;
        uint32_t word;
    };
    std::vector<DeferredExit> deferred_exits;
    void DeferExit(Spot& at, uint8_t* exit_code, uint32_t word) {
        NoteOwed(kStatus);
        DeferredExit d;
        d.at = at;
        std::memcpy(d.cached_offset, cached_offset, sizeof(d.cached_offset));
        d.cached = cached;
        d.cache_regs = cache_regs;
        std::memcpy(d.flags, exit_flags, sizeof(d.flags));
        d.flag_count = exit_flag_count;
        d.pending = pending;
        d.exit_code = exit_code;
        d.word = word;
        deferred_exits.push_back(d);
        at = Spot{};
    }
    void EmitDeferredExits() {
        const unsigned keep_cached = cached, keep_flags = exit_flag_count;
        const int* const keep_regs = cache_regs;
        const Pending keep_pending = pending;
        uint32_t keep_offsets[6];
        HostEmitter::DeferredFlags keep_items[4];
        std::memcpy(keep_offsets, cached_offset, sizeof(keep_offsets));
        std::memcpy(keep_items, exit_flags, sizeof(keep_items));
        for (DeferredExit& d : deferred_exits) {
            std::memcpy(cached_offset, d.cached_offset, sizeof(cached_offset));
            cached = d.cached;
            cache_regs = d.cache_regs;
            std::memcpy(exit_flags, d.flags, sizeof(exit_flags));
            exit_flag_count = d.flag_count;
            pending = d.pending;
            L(d.at);
            ExitWith(d.exit_code, d.word);
        }
        deferred_exits.clear();
        std::memcpy(cached_offset, keep_offsets, sizeof(keep_offsets));
        cached = keep_cached;
        cache_regs = keep_regs;
        std::memcpy(exit_flags, keep_items, sizeof(keep_items));
        exit_flag_count = keep_flags;
        pending = keep_pending;
    }

    // ShiftConstant's operation with flags (op 0-7 as its reg field, count
    // 1-31) on scratch A: A the result, ECX the status flag bits it sets
    // (CF and OF for a rotate), EFLAGS itself untouched. EDX is lost.
    void ShiftWithFlagBits(unsigned op, unsigned bytes, unsigned n);
    // MultiplyByConstant of scratch B, taking into EFLAGS only the status
    // flags in flag_mask (CF and OF alone: the host's IMUL without the last
    // step), with its cycles when charge. EDX and R8-R10 are lost.
    void MultiplyByConstantFlags(unsigned bytes, uint32_t multiplier, uint32_t flag_mask, bool charge);
    // Multiply's flags in flag_mask taken into EFLAGS, of the multiplicand
    // in R8 by the multiplier in R9 (zero-extended), its steps counted in
    // R10 (R11 may hold a guest register where an exit works them out).
    // EAX, ECX, EDX and R10 are lost.
    void MultiplyFlagsOf(unsigned bytes, bool is_signed, uint32_t flag_mask);
    // A division's flags in flag_mask taken into EFLAGS from the remainder
    // in EAX and the divisor in ECX, as kDivideFlags (+ 1 for IDIV) reads
    // them. EAX, ECX and EDX are lost.
    void DivideFlagsOf(bool is_signed, unsigned bytes, uint32_t flag_mask);
    // The status flag bits in ECX that BSF (forward) or BSR of the source
    // in EAX sets (ZF and PF alone for 0), or with bit_test the OF of a
    // bit test of EAX by the bit in ECX (masked to the width); EFLAGS
    // itself untouched. EAX and EDX are lost.
    void BitScanFlagBits(bool forward, unsigned bytes);
    void BitTestFlagBits(unsigned bytes);
    // The status flag bits in ECX of a group 2 shift or rotate op (not
    // through carry) of EAX by the count in ECX (masked to 5 bits; with 0
    // EFLAGS' own bits), or of SHLD (left) or SHRD of EAX with bits from
    // ECX by count (1-31). EFLAGS itself untouched; EAX, EDX, R8 and R9
    // are lost.
    void ShiftByClFlagBits(unsigned op, unsigned bytes);
    void ShiftDoubleFlagBits(bool left, unsigned bytes, unsigned count);
    // The same by CL from its result in EAX and its CF in ECX
    // (kUnshiftedMark: a count of 0, the flags EFLAGS has).
    static constexpr uint32_t kUnshiftedMark = 2;
    void ShiftDoubleClFlagBits(bool left, unsigned bytes);

    // The flags the exits recompute (SetExitFlags).
    HostEmitter::DeferredFlags exit_flags[4] = {};
    unsigned exit_flag_count = 0;
    // Slots whose save this way left out (SkipFlagSave), by bit per 8-byte
    // slot offset, and whether an exit owed flags from one of them.
    uint64_t skipped_slots = 0;
    // The slot of the save SkipFlagSave left out for the operation being
    // emitted, until SaveLeftOutHere marks its place (-1: none).
    int64_t save_left_out = -1;
    bool unsaved_exit = false;
    bool flags_uncomputed = false;
    // The slots whose saves set the byte at loop_flags_mark (LoopFlagsEntry).
    uint64_t loop_flags_slots = 0;
    uint32_t loop_flags_mark = 0;
    // A compare's slot left to a jump's taken way (SaveOnTakenWay): armed,
    // then held (its slot, the host registers of its two operands and the
    // end of the compare's code), then the one the jump's ways apart took
    // up, which the way not taken leaves skipped again.
    struct TakenWaySave {
        bool held = false;
        uint32_t offset = 0;
        int a = -1, b = -1;
        int32_t at = -1;
    };
    bool taken_way_armed = false;
    TakenWaySave taken_way_save, apart_save;
    // While apart_save is held, its compare's flags are in EFLAGS already
    // (BeginApart took them from the host's): the exits' items as they were
    // before its item left them, for the way not taken.
    HostEmitter::DeferredFlags apart_flags[4] = {};
    unsigned apart_flag_count = 0;
    // The exits' items from here on (SetExitFlags): on such a taken way, all
    // but its compare's, which the way not taken gets back.
    void TakeExitFlags(const HostEmitter::DeferredFlags* items, unsigned count) {
        count = count < 4 ? count : 4;
        if (!apart_save.held) {
            exit_flag_count = count;
            for (unsigned i = 0; i < count; ++i) exit_flags[i] = items[i];
            return;
        }
        std::memmove(apart_flags, items, count * sizeof(items[0]));
        apart_flag_count = count;
        exit_flag_count = 0;
        for (unsigned i = 0; i < count; ++i)
            if (apart_flags[i].offset != apart_save.offset || apart_flags[i].looped)
                exit_flags[exit_flag_count++] = apart_flags[i];
    }
    void EndApartSave() {
        if (!apart_save.held) return;
        skipped_slots |= SlotBit(apart_save.offset);
        std::memcpy(exit_flags, apart_flags, sizeof(exit_flags));
        exit_flag_count = apart_flag_count;
        apart_save = TakenWaySave{};
    }
    // The fully timed loop's (SaveOnRunTakenWay): armed, then held from the
    // save to the branch after the compare.
    bool run_taken_armed = false;
    TakenWaySave run_taken_save;
    unsigned taken_way_saves = 0;
    // A looping run's accesses set the way through the tables aside
    // (AccessTablesApart).
    bool tables_apart = false;
    static uint64_t SlotBit(uint32_t offset) { return uint64_t(1) << ((offset >> 3) & 63); }
    // Notes an exit that recomputes owed flags (mask) here.
    void NoteOwed(uint32_t mask) {
        if (flags_uncomputed && (mask & kStatus)) unsaved_exit = true;
        for (unsigned i = 0; i < exit_flag_count; ++i)
            if ((exit_flags[i].mask & mask) && (skipped_slots & SlotBit(exit_flags[i].offset))) unsaved_exit = true;
    }
    // Whether the exits owe any flag of mask.
    bool Owes(uint32_t mask) const {
        for (unsigned i = 0; i < exit_flag_count; ++i)
            if (exit_flags[i].mask & mask) return true;
        return false;
    }
    // The deferred operation done again on its saved operands, for the
    // host's flags. EAX and ECX are lost.
    void Redo(const HostEmitter::DeferredFlags& d) {
        if (skipped_slots & SlotBit(d.offset)) unsaved_exit = true;
        const Xbyak::Reg& a = Scratch(0, d.bytes);
        const Xbyak::Reg& b = Scratch(1, d.bytes);
        mov(eax, dword[run + d.offset]);
        if (d.op < 8 && d.b_constant)
            mov(ecx, d.constant);
        else if (d.op < 8)
            mov(ecx, dword[run + d.offset + 4]);
        switch (d.op) {
            case 0: add(a, b); break;
            case 1: or_(a, b); break;
            case 4: and_(a, b); break;
            case 5: sub(a, b); break;
            case 6: xor_(a, b); break;
            case 7: cmp(a, b); break;
            case 8: inc(a); break;
            default: dec(a); break;
        }
    }
    // Redoes each deferred operation on its saved operands and takes its
    // flags: the host computes them as the guest does, but AF of the logic
    // operations, which the guest clears. Only those that owe one of the
    // flags in `wanted`. EAX, ECX and EDX are lost (R8-R10 as well for a
    // multiply's, R8 and R9 for a double shift's).
    void MaterializeFlags(uint32_t wanted = kStatus) {
        NoteOwed(wanted);
        for (unsigned i = 0; i < exit_flag_count; ++i) {
            const HostEmitter::DeferredFlags& d = exit_flags[i];
            if (!(d.mask & wanted)) continue;
            // Owed only when the block came round from its end.
            Spot not_looped;
            if (d.looped) {
                cmp(byte[run + d.looped], 0);
                je(not_looped, T_NEAR);
            }
            if (d.op == HostEmitter::kMultiplyFlags) {
                mov(ecx, dword[run + d.offset + 4]);
                MultiplyByConstantFlags(d.bytes, d.constant, d.mask, false);
            } else if (d.op >= HostEmitter::kDivideFlags) {
                mov(eax, dword[run + d.offset]);
                mov(ecx, dword[run + d.offset + 4]);
                DivideFlagsOf(d.op != HostEmitter::kDivideFlags, d.bytes, d.mask);
            } else if (d.op >= HostEmitter::kMultiplyRegFlags) {
                mov(r9d, dword[run + d.offset]);
                mov(r8d, dword[run + d.offset + 4]);
                MultiplyFlagsOf(d.bytes, d.op != HostEmitter::kMultiplyRegFlags, d.mask);
            } else if (d.op >= HostEmitter::kBitScanFlags) {
                mov(eax, dword[run + d.offset]);
                if (d.op >= HostEmitter::kShiftClFlags || d.op == HostEmitter::kBitTestFlags)
                    mov(ecx, dword[run + d.offset + 4]);
                if (d.op >= HostEmitter::kShiftDoubleClFlags)
                    ShiftDoubleClFlagBits(d.op != HostEmitter::kShiftDoubleClFlags, d.bytes);
                else if (d.op >= HostEmitter::kShiftDoubleFlags)
                    ShiftDoubleFlagBits(d.op != HostEmitter::kShiftDoubleFlags, d.bytes, d.count);
                else if (d.op >= HostEmitter::kShiftClFlags)
                    ShiftByClFlagBits(d.op - HostEmitter::kShiftClFlags, d.bytes);
                else if (d.op == HostEmitter::kBitTestFlags)
                    BitTestFlagBits(d.bytes);
                else
                    BitScanFlagBits(d.op != HostEmitter::kBitScanFlags, d.bytes);
                and_(ecx, d.mask);
                and_(flags, ~d.mask);
                or_(flags, ecx);
            } else if (d.op >= HostEmitter::kShiftFlags) {
                mov(eax, dword[run + d.offset]);
                ShiftWithFlagBits(d.op - HostEmitter::kShiftFlags, d.bytes, d.count);
                and_(ecx, d.mask);
                and_(flags, ~d.mask);
                or_(flags, ecx);
            } else {
                Redo(d);
                const bool logic = d.op == 1 || d.op == 4 || d.op == 6;
                TakeFlags(d.mask, logic ? (d.mask & kStatusNoAf) : d.mask);
            }
            if (d.looped) L(not_looped);
        }
    }
};

// EFLAGS of a group 2 shift or rotate (not through carry) from its result
// in EAX and its CF in ECX: OF from the result's top bits (op as the ModRM
// reg field), and for the shifts SF, ZF and PF of the result with AF set.
// EAX is kept; ECX and EDX are lost.
void TakeShiftFlags(HostEmitter::Impl& g, unsigned op, unsigned bytes);
// The same bits in ECX alone, EFLAGS untouched.
void ShiftFlagBits(HostEmitter::Impl& g, unsigned op, unsigned bytes);

// The host's SETcc of condition cc (Jcc's numbering) into `to`.
void SetHostCondition(HostEmitter::Impl& g, int cc, const Xbyak::Reg8& to);

// The charge's call for what an in-line charge does not price, set aside
// as cold code: from slow, with the guest registers held and the counts
// pending as they are now, charge is called as HostEmitter::CallCharge
// calls it, R10 kept over it at the run record's keep_write (unless
// kKeepNothing), and the code goes on at done. The in-line way's pending
// cycles are then taken, as the call takes them.
void ColdChargeCall(HostEmitter& h, HostEmitter::Impl& g, Spot& slow, Spot& done, const void* charge, const void* entry,
                    uint32_t keep_write);
