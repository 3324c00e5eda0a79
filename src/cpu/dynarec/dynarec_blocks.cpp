// The block store: switching the recompiler on and off, flushing, the
// lookup of a block by its address and mode, running one, and the pages
// whose writes invalidate blocks.
#include "cpu/dynarec/dynarec.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <cstring>

#include "cpu/dynarec/host_emitter.h"
#include "cpu/interp/decode_cache.h"
#include "cpu/timing/cpu_timing.h"
#include "base/log.h"
#include "bus/memory_bus.h"

namespace {
using EnterFunction = void (*)(Cpu* cpu, DynarecRunRecord* run, const uint8_t* code);
}  // namespace

bool Dynarec::Enable(bool on) {
    if (!on) {
        if (enabled) Flush();
        enabled = 0;
        return true;
    }
    if (enabled) return true;
    if (unavailable) return false;
    if (!code.base) {
        bool ok = code.Allocate();
        if (ok) {
            HostEmitter h(code.base, kBlockWindow);
            DynarecRunRecord r;
            const auto at = [&](const void* p) {
                return uint32_t(static_cast<const uint8_t*>(p) - reinterpret_cast<const uint8_t*>(&r));
            };
            const HostEmitter::RunRecordLayout layout = {at(&r.eip),   at(&r.eflags),    at(&r.cycles),    at(&r.limit),
                                                         at(&r.count), at(&r.exit_word), at(&r.slice_base)};
            h.EmitTrampolines(layout, &trampoline_exit);
            ok = !h.Failed();
            if (ok) {
                trampoline_enter = code.base;
                // (Blocks start on 64-byte lines: see Compile.)
                trampoline_size = uint32_t((h.Size() + 63) & ~size_t(63));
                code.Publish(0, trampoline_size);
            }
        }
        // The large tables come from zero-filled memory, the first time only.
        ok = ok && blocks.Allocate(kMaxBlocks) && code_copies.Allocate(kCopyBytes) && entries.Allocate(kMaxEntries) &&
             pentium_memos.Allocate(kMaxBlocks) && timed_memos.Allocate(kMaxBlocks) &&
             entry_facts.Allocate(kMaxEntries) && entry_paths.Allocate(kMaxEntries) &&
             entry_forms.Allocate(kMaxEntries) && pentium_controls.Allocate(kMaxEntries) &&
             pentium_runs.Allocate(kMaxEntries) && bus_runs.Allocate(kMaxEntries) &&
             bus_charges.Allocate(kMaxEntries) && run_check_slots.Allocate(kMaxEntries);
        if (!ok) {
            code.Release();
            unavailable = 1;
            Log::Print("Dynarec unavailable, the CPU runs in the interpreter");
            return false;
        }
        // The tables' first parts, where every flush starts over, are made
        // resident at once rather than page by page inside compilations.
        resident_code_ = uint32_t(code.size < CodeBuffer::kResident ? code.size : CodeBuffer::kResident);
        KeepAheadResident();
        const char* map = std::getenv("KORVANE_PERF_MAP");
        if (map && *map) {
            char path[64];
            std::snprintf(path, sizeof(path), "/tmp/perf-%ld.map", long(getpid()));
            if (!OpenPerfMap(path)) Log::Print("Dynarec: cannot write the perf map %s", path);
        }
        chain_links_.reserve(kReservedLinks);
        hash_heads.assign(kHashBuckets, kNone);
        recent.assign(kRecentSlots, RecentBlock{nullptr, 0, 0, 0});
        indirect_targets.assign(kIndirectSlots, IndirectTarget{});
        compiled_slots.assign(kSlots / 64, 0);
        arrivals.assign(kSlots, 0);
        Flush();
        flushes = 0;
    }
    enabled = 1;
    return true;
}

void Dynarec::Flush() {
    std::fill(arrivals.begin(), arrivals.end(), 0);
    direct_blocks = plain_blocks = write_blocks = 0;
    // Nothing made since the last flush (the first run of another run loop,
    // a timing change before any block): the store is empty already, and
    // its large tables are not cleared again nor the flush counted.
    if (block_count == 0 && code_used == trampoline_size) return;
    // The pages' counts of blocks: only pages blocks start on have one
    // (read first, so the others stay untouched).
    for (uint32_t i = 0; i < block_count; ++i) {
        const uint32_t page = RamPage(blocks[i].guest_ptr);
        if (page != kNone && pages[page].blocks) pages[page].blocks = 0;
    }
    ClearExitCounts();
    block_count = 0;
    rewritten_immediates.clear();
    code_copies_used = 0;
    entries_used = 0;
    pentium_runs_used = 0;
    bus_runs_used = 0;
    run_check_slots_used = 0;
    code_used = trampoline_size;
    if (perf_map) OpenPerfMap(std::string(perf_map_path_).c_str());
    if (!hash_heads.empty()) std::fill(hash_heads.begin(), hash_heads.end(), kNone);
    if (!recent.empty()) std::fill(recent.begin(), recent.end(), RecentBlock{nullptr, 0, 0, 0});
    if (!indirect_targets.empty()) std::fill(indirect_targets.begin(), indirect_targets.end(), IndirectTarget{});
    std::fill(compiled_slots.begin(), compiled_slots.end(), 0);
    ClearLinks();
    block_spans_.clear();
    code_page_holders_.clear();
    entry_group_holders_.clear();
    // Pages handed back are made resident again ahead of the blocks, as
    // the first ones were.
    resident_code_ = std::min(resident_code_, released_from_);
    resident_entries_ = std::min(resident_entries_, released_entries_from_);
    released_from_ = kNone;
    released_entries_from_ = kNone;
    ++flushes;
}

bool Dynarec::CompileBlock(Cpu& cpu, DynarecBlock& b) {
    // Each try that falls short learns at least one more place (a bound
    // that is never reached in practice: a few tries per place, early on).
    for (int tries = 0; tries < 8; ++tries) {
        // Room for the run memos of a block and of the tries made of half
        // as many instructions after it.
        if (uint64_t(pentium_runs_used) + 2 * max_instructions > kMaxEntries ||
            uint64_t(bus_runs_used) + 2 * max_instructions > kMaxEntries ||
            uint64_t(run_check_slots_used) + 2 * max_instructions > kMaxEntries) {
            Flush();
            return false;
        }
        fell_short_ = false;
        const uint32_t from = code_used;
        const uint32_t pentium_runs_before = pentium_runs_used, bus_runs_before = bus_runs_used,
                       run_check_slots_before = run_check_slots_used;
        if (Compile(cpu, b)) {
            // (The first block's compilation puts the shared routines
            // before it: they are the trampolines', never handed back.)
            HoldSpans(b, std::max(from, trampoline_size), code_used);
            if (perf_map) NotePerfMap(b, std::max(from, trampoline_size), code_used);
            // The lead ahead of the code again, whatever this block took of it.
            KeepAheadResident();
            return true;
        }
        // A try that made nothing gives its memos back (a flush took them all).
        if (pentium_runs_used >= pentium_runs_before) pentium_runs_used = pentium_runs_before;
        if (bus_runs_used >= bus_runs_before) bus_runs_used = bus_runs_before;
        if (run_check_slots_used >= run_check_slots_before) run_check_slots_used = run_check_slots_before;
        if (!fell_short_) return false;
    }
    return false;
}

void Dynarec::HoldSpans(const DynarecBlock& b, uint32_t offset, uint32_t end) {
    const uint32_t index = uint32_t(&b - &blocks[0]);
    if (end <= offset || b.instructions == 0) return;
    if (block_spans_.size() <= index) block_spans_.resize(size_t(index) + 1, BlockSpan{0, 0, 0, 0});
    block_spans_[index] = BlockSpan{offset, end - offset, b.entry_first, b.instructions};
    const uint32_t last = (end - 1) >> 12;
    if (code_page_holders_.size() <= last) code_page_holders_.resize(size_t(last) + 1, 0);
    for (uint32_t p = offset >> 12; p <= last; ++p) ++code_page_holders_[p];
    const uint32_t last_group = (b.entry_first + b.instructions - 1) / kEntryGroup;
    if (entry_group_holders_.size() <= last_group) entry_group_holders_.resize(size_t(last_group) + 1, 0);
    for (uint32_t g = b.entry_first / kEntryGroup; g <= last_group; ++g) ++entry_group_holders_[g];
}

bool Dynarec::OpenPerfMap(const char* path) {
    ClosePerfMap();
    perf_map_path_ = path;
    perf_map = std::fopen(path, "w");
    perf_map_shared_ = false;
    return perf_map != nullptr;
}

void Dynarec::ClosePerfMap() {
    if (perf_map) std::fclose(perf_map);
    perf_map = nullptr;
}

void Dynarec::NotePerfMap(const DynarecBlock& b, uint32_t offset, uint32_t end) {
    const auto line = [&](const uint8_t* from, const uint8_t* to, const char* what) {
        if (to > from)
            std::fprintf(perf_map, "%llx %llx korvane_%s_%08x_%u\n",
                         static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(from)),
                         static_cast<unsigned long long>(to - from), what, b.linear, 8u * b.default_size);
    };
    if (!perf_map_shared_) {
        std::fprintf(perf_map, "%llx %x korvane_shared_routines\n",
                     static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(code.base)), trampoline_size);
        perf_map_shared_ = true;
    }
    // The chained entry comes first, then the body the run loop enters.
    line(code.base + offset, b.host_code, "entry");
    line(b.host_code, code.base + end, "block");
    // Read while the program runs (and kept should it be killed).
    std::fflush(perf_map);
}

void Dynarec::DropBlock(uint32_t index) {
    UnlinkBlock(index);
    ReleaseExitCounts(index);
    if (index >= block_spans_.size() || block_spans_[index].code_bytes == 0) return;
    const BlockSpan span = block_spans_[index];
    block_spans_[index] = BlockSpan{0, 0, 0, 0};
    // Nothing enters its code again (its links are gone, and every entry
    // into a block goes through its status) nor reads its entries (made
    // anew, it takes new ones).
    ReleaseCode(span);
    ReleaseEntries(span);
}

void Dynarec::ReleaseCode(const BlockSpan& span) {
    // The pages only it held, in runs; those of the trampolines and the
    // shared routines never.
    const uint32_t last = (span.code_offset + span.code_bytes - 1) >> 12;
    uint32_t run = kNone;
    for (uint32_t p = span.code_offset >> 12; p <= last + 1; ++p) {
        const bool freed = p <= last && --code_page_holders_[p] == 0 && (uint64_t(p) << 12) >= trampoline_size;
        if (freed && run == kNone) run = p;
        if (freed || run == kNone) continue;
        released_code_pages += code.Discard(run << 12, (p - run) << 12);
        released_from_ = std::min(released_from_, run << 12);
        run = kNone;
    }
}

void Dynarec::ReleaseEntries(const BlockSpan& span) {
    // The groups of entries no block holds now, from its own on to those
    // beside them (a page of a table with smaller records spans several
    // groups), but none past the entries in use: those ahead stay resident.
    const uint32_t first = span.entry_first / kEntryGroup;
    const uint32_t last = (span.entry_first + span.entry_count - 1) / kEntryGroup;
    uint32_t lo = kNone, hi = 0;
    for (uint32_t g = first; g <= last; ++g)
        if (--entry_group_holders_[g] == 0) {
            lo = std::min(lo, g);
            hi = g + 1;
        }
    if (lo == kNone) return;
    constexpr uint32_t kBeside = 8;
    for (uint32_t k = 0; k < kBeside && lo > 0 && entry_group_holders_[lo - 1] == 0; ++k) --lo;
    for (uint32_t k = 0; k < kBeside && hi < entry_group_holders_.size() && entry_group_holders_[hi] == 0; ++k) ++hi;
    const uint32_t from = lo * kEntryGroup;
    const uint32_t to = std::min(hi * kEntryGroup, entries_used);
    if (to <= from) return;
    // Every table a block's entries are looked up in by their index, but
    // those of a byte each (a page of them spans too many groups).
    const uint32_t pages = entries.Discard(from, to - from) + entry_facts.Discard(from, to - from) +
                           pentium_controls.Discard(from, to - from) + bus_charges.Discard(from, to - from);
    if (pages == 0) return;
    released_entry_pages += pages;
    released_entries_from_ = std::min(released_entries_from_, from);
}

namespace {
// The pages holding [at, at + bytes) of a table mapped in whole pages (the
// zero tables): a step smaller than a page, as of the byte-wide tables, is
// then made resident with the page it lies in.
void TableResident(const void* at, size_t bytes) {
    const uintptr_t page = 4096;
    const uintptr_t start = reinterpret_cast<uintptr_t>(at) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(at) + bytes + page - 1) & ~(page - 1);
    CodeBuffer::MakeResident(reinterpret_cast<void*>(start), end - start);
}
}  // namespace

void Dynarec::KeepAheadResident() {
    // Whole steps at a time, ahead of use: one request for many pages costs
    // far less than the host supplying each on first touch in the middle of
    // a compilation. Pages once resident stay so across flushes.
    // Only the tables every block of the current loop writes: the loop
    // memos (written for the few loop blocks with a quick version) and the
    // other loops' per-entry charges are left to first touch, as a table's
    // first part is after a change of loop (rare, and it flushes).
    constexpr uint32_t kBlockStep = kResidentBlockStep, kEntryStep = kResidentEntryStep, kCopyStep = kCopyBytes / 256;
    constexpr uint32_t kCodeStep = uint32_t(CodeBuffer::kStep);
    if (block_count + 1 >= resident_blocks_ && resident_blocks_ < kMaxBlocks) {
        const uint32_t n = std::min(kBlockStep, kMaxBlocks - resident_blocks_);
        TableResident(&blocks[resident_blocks_], n * sizeof(DynarecBlock));
        resident_blocks_ += n;
    }
    if (entries_used + max_instructions >= resident_entries_ && resident_entries_ < kMaxEntries) {
        const uint32_t n = std::min(kEntryStep, kMaxEntries - resident_entries_);
        TableResident(&entries[resident_entries_], n * sizeof(DecodeCacheEntry));
        if (loop == kLoopPentiumTimed)
            TableResident(&pentium_controls[resident_entries_], n * sizeof(PentiumControlFacts));
        else
            TableResident(&entry_facts[resident_entries_], n * sizeof(DecodeTimingFacts));
        if (loop == kLoopBusTimed) TableResident(&bus_charges[resident_entries_], n * sizeof(BusChargeMemo));
        TableResident(&entry_paths[resident_entries_], n * sizeof(uint8_t));
        TableResident(&entry_forms[resident_entries_], n * sizeof(uint8_t));
        resident_entries_ += n;
    }
    if (code_copies_used + 1024 >= resident_copies_ && resident_copies_ < kCopyBytes) {
        const uint32_t n = std::min(kCopyStep, kCopyBytes - resident_copies_);
        TableResident(&code_copies[resident_copies_], n);
        resident_copies_ += n;
    }
    if (uint64_t(code_used) + CodeBuffer::kLead >= resident_code_ && resident_code_ < code.size) {
        const uint32_t n = std::min(kCodeStep, code.size - resident_code_);
        CodeBuffer::MakeResident(code.base + resident_code_, n);
        resident_code_ += n;
    }
}

void Dynarec::FlushIfMapChanged(const Cpu& cpu) {
    const MemoryBus* bus = cpu.memory_bus;
    if (!bus || bus->layout_generation == layout_generation) return;
    layout_generation = bus->layout_generation;
    if (block_count) Flush();
    // The machine's RAM: the bus's own buffer, else the main RAM region's.
    const uint8_t* base = bus->ram;
    uint64_t size = bus->ram_size;
    if (!base) {
        for (int i = 0; i < bus->region_count; ++i) {
            const MemoryRegion& r = bus->regions[i];
            if (r.id == kRegionMainRam && r.write_data) {
                base = r.write_data;
                size = r.size;
            }
        }
    }
    ram_base = base;
    ram_pages = base ? uint32_t(size >> 12) : 0;
    // Back-off state is lost with the old layout. (Without a table for the
    // pages, no page backs off.)
    if (!pages.Reset(ram_pages)) ram_pages = 0;
    active_pages.clear();
}

void Dynarec::BackOffPage(uint32_t page) {
    PageState& p = pages[page];
    p.backoff = uint16_t(8u << p.level);
    if (p.level < kMaxBackoffLevel) ++p.level;
    p.calm = 0;
    // Its blocks are compiled afresh once the back-off is over.
    for (uint32_t i = 0; i < block_count; ++i) {
        DynarecBlock& b = blocks[i];
        if (b.status == kCompiled && RamPage(b.guest_ptr) == page) {
            DropBlock(i);
            b.status = kCounting;
            b.run_count = 0;
        }
    }
    p.blocks = 0;
}

void Dynarec::DropColdBlocks() {
    frames_since_sweep_ = 0;
    if (cold_frames == 0) return;
    for (uint32_t i = 0; i < block_count; ++i) {
        DynarecBlock& b = blocks[i];
        if (b.status != kCompiled) continue;
        if (b.ran) {
            b.ran = 0;
            continue;
        }
        DropBlock(i);
        b.status = kCounting;
        b.run_count = 0;
        ++cold_blocks_dropped;
    }
}

void Dynarec::DecayPageCounters() {
    // Only pages with changes, a back-off or a level have anything to decay.
    size_t kept = 0;
    for (const uint32_t page : active_pages) {
        PageState& p = pages[page];
        if (p.invalidations) {
            p.calm = 0;
        } else if (!p.backoff && p.level && p.blocks && ++p.calm >= (8u << p.level)) {
            --p.level;
            p.calm = 0;
        }
        if (p.backoff) --p.backoff;
        p.invalidations = 0;
        if (p.backoff || p.level)
            active_pages[kept++] = page;
        else
            p.active = 0;
    }
    active_pages.resize(kept);
}

uint32_t Dynarec::Bucket(uint32_t linear, const uint8_t* ptr) {
    const uint32_t h = (linear * 0x9E3779B1u) ^ uint32_t(reinterpret_cast<uintptr_t>(ptr));
    return ((h >> 15) ^ h) & (kHashBuckets - 1);
}

DynarecBlock* Dynarec::FindBlock(const Cpu& cpu) {
    if (!enabled) return nullptr;
    const uint32_t off = cpu.eip - cpu.fetch.start;
    if (off >= cpu.fetch.length) return nullptr;
    const uint8_t* ptr = cpu.fetch.base + off;
    const uint32_t linear = cpu.seg[SEG_CS].base + cpu.eip;
    RecentBlock& r = recent[(linear ^ (linear >> 11)) & (kRecentSlots - 1)];
    const uint32_t size_key = uint32_t(cpu.default_size) << 24;
    // (The same bytes reached at another EIP, through another code segment
    // base, are another block: a block's code holds EIPs.)
    if (r.guest_ptr == ptr && r.linear == linear && r.eip == cpu.eip && (r.index & 0xFF000000u) == size_key)
        return &blocks[r.index & 0xFFFFFF];
    for (uint32_t i = hash_heads[Bucket(linear, ptr)]; i != kNone; i = blocks[i].hash_next) {
        DynarecBlock& b = blocks[i];
        if (b.guest_ptr == ptr && b.linear == linear && b.default_size == cpu.default_size && b.eip == cpu.eip) {
            r = RecentBlock{ptr, linear, i | size_key, cpu.eip};
            return &b;
        }
    }
    return nullptr;
}

bool Dynarec::RunBlock(Cpu& cpu, DynarecRunRecord& run, bool count, RunLoopKind kind) {
    if (kind != loop) {
        // Blocks charge their instructions as the loop they were made for does.
        Flush();
        loop = kind;
    }
    // (Checked here first: the layout seldom changes, and the call costs
    // more than the test on every entry.)
    if (cpu.memory_bus && cpu.memory_bus->layout_generation != layout_generation) FlushIfMapChanged(cpu);
    const uint32_t slot = Slot(cpu.seg[SEG_CS].base + cpu.eip);
    const bool arrived = arrived_;
    arrived_ = false;
    uint32_t off = cpu.eip - cpu.fetch.start;
    if (off >= cpu.fetch.length) {
        // The window the next instruction's fetch would take anyway.
        if (!count) return false;
        cpu.FetchRefill(cpu.eip, true);
        off = cpu.eip - cpu.fetch.start;
        if (off >= cpu.fetch.length) return false;
    }
    // Code on a page in back-off is interpreted, no block looked up or made.
    const uint32_t page = RamPage(cpu.fetch.base + off);
    if (page != kNone && pages[page].backoff) return false;
    DynarecBlock* found = FindBlock(cpu);
    if (!found) {
        if (!count) return false;
        if (block_count == kMaxBlocks) Flush();
        if (block_count + 1 >= resident_blocks_) KeepAheadResident();
        const uint32_t index = block_count++;
        DynarecBlock& b = blocks[index];
        b = DynarecBlock();
        b.guest_ptr = cpu.fetch.base + off;
        b.linear = cpu.seg[SEG_CS].base + cpu.eip;
        b.eip = cpu.eip;
        b.default_size = cpu.default_size;
        const uint32_t bucket = Bucket(b.linear, b.guest_ptr);
        b.hash_next = hash_heads[bucket];
        hash_heads[bucket] = index;
        found = &b;
    }
    DynarecBlock& b = *found;
    if (b.status == kNotCompilable) {
        if (!b.refused_for_bytes || uint64_t(off) + b.length > cpu.fetch.length ||
            std::memcmp(b.guest_ptr, &code_copies[b.copy_offset], b.length) == 0)
            return false;
        b.status = kCounting;
        b.refused_for_bytes = 0;
        b.run_count = 0;
        b.short_tries = 0;
    }
    if (b.status == kCounting) {
        if (!count || compile_budget == 0) return false;
        if (!arrived && ++b.run_count < compile_threshold) return false;
        bool compiled;
        if (record_compile_times) {
            // The thread's own processor time: a loaded host's other work
            // does not count against the compiler.
            timespec t0, t1;
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
            compiled = CompileBlock(cpu, b);
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
            const int64_t ns = (int64_t(t1.tv_sec) - t0.tv_sec) * 1000000000 + (t1.tv_nsec - t0.tv_nsec);
            if (compiled) compile_times_ns.push_back(uint32_t(ns));
        } else {
            compiled = CompileBlock(cpu, b);
        }
        if (!compiled) return false;
        compiled_slots[slot >> 6] |= uint64_t(1) << (slot & 63);
    }
    // (All its bytes in the window, those below its entry too.)
    if (uint64_t(off) + b.span > cpu.fetch.length || off < b.below) return false;
    if (!BytesCurrent(b)) {
        // Its bytes changed: it is compiled again after it has been counted
        // again, unless its page backs off now (or, outside RAM, it changed
        // too often).
        ++invalidations;
        if (page != kNone) NoteRewrittenImmediates(b);
        b.run_count = 0;
        DropBlock(uint32_t(&b - &blocks[0]));
        if (page == kNone) {
            b.status = ++b.invalidations >= kMaxInvalidations ? kNotCompilable : kCounting;
            return false;
        }
        b.status = kCounting;
        PageState& p = pages[page];
        if (!p.active) {
            p.active = 1;
            active_pages.push_back(page);
        }
        if (++p.invalidations >= kMaxInvalidations) BackOffPage(page);
        return false;
    }
    const uint32_t index = uint32_t(&b - &blocks[0]);
    if ((b.flat && (cpu.cr0 & CR0_PG)) || (b.segment_needs & ShortSegmentsOf(cpu))) {
        // While the accesses take the slow way (a write watch such as the
        // idle loop's recording, a data breakpoint), every segment reads as
        // not covering 64 KiB, and covers again once that ends: a block that
        // fails on those needs alone is left to the interpreter meanwhile
        // and kept, up to the threshold's count of refusals, rather than
        // dropped and made again after every such stretch.
        if (cpu.slow_access && !(b.flat && (cpu.cr0 & CR0_PG)) &&
            !(b.segment_needs & ShortSegmentsOf(cpu) & ~kSlowAccessShortBits) && ++b.run_count < compile_threshold) {
            ++slow_access_refusals;
            return false;
        }
        // Made with paging off, reached with it on, or taking a segment's
        // limits to cover 64 KiB when they no longer do: made anew for it
        // (without the needs it took on for its links, when those failed).
        if (b.lent_needs & ShortSegmentsOf(cpu)) {
            b.own_needs_only = 1;
            ++blocks_refused_for_lent_needs;
        }
        ++invalidations;
        b.run_count = 0;
        DropBlock(index);
        b.status = kCounting;
        return false;
    }
    if (b.direct && !DirectHolds(cpu)) return false;
    // (The refusals above count within one stretch of slow accesses.)
    b.run_count = 0;
    if (pending_from_ != kNone)
        LinkPending(index);
    else
        pending_site_ = nullptr;
    ++block_runs;
    ++run_loop_entries;
    b.ran = 1;
    run.block = index;
    run.exit_site = 0;
    // A patched jump's entry counts only itself: each is also a block run
    // and a chained transfer, added here once the chain is back.
    const uint64_t native_before = native_transfers;
    // The x87 arithmetic of compiled code leaves the host's unit under the
    // guest's control word: the host's own is put back after the blocks.
    uint16_t host_control;
    asm volatile("fnstcw %0" : "=m"(host_control));
    run.patched_entries = 0;
    // Without chaining every bit, so that the entries' one test of the mask
    // against EFLAGS (whose bit 1 is always set) leaves at once.
    run.chain_stop_flags = run.chain ? EFLAGS_RF | EFLAGS_TF | (run.stop_for_interrupts ? EFLAGS_IF : 0u) : 0xFFFFFFFFu;
    reinterpret_cast<EnterFunction>(trampoline_enter)(&cpu, &run, b.host_code);
    native_transfers += run.patched_entries;
    block_instructions += run.count;
    if (run.chain) RunChain(cpu, run, run.block);
    asm volatile("fldcw %0" : : "m"(host_control));
    const uint64_t native = native_transfers - native_before;
    block_runs += native;
    chained_transfers += native;
    return true;
}

void Dynarec::DirectRamOf(const Cpu& cpu, const uint8_t** ram, uint32_t* limit, uint32_t* plain, uint32_t* written,
                          uint32_t* high_plain) {
    *ram = nullptr;
    *limit = *plain = *written = *high_plain = 0;
    // Below the video memory, and only from a map the bus has made whole
    // (one it is about to rebuild could put them elsewhere without a new
    // generation).
    constexpr uint32_t kConventionalPages = 0xA0;
    if (!cpu.memory_bus || !cpu.memory_bus->PageMapValid() || !cpu.host_read_pages) return;
    const uint8_t* const first = cpu.host_read_pages[0];
    if (!first) return;
    uint32_t p = 1;
    while (p < kConventionalPages && cpu.host_read_pages[p] == first + p * 4096u) ++p;
    *ram = first;
    *limit = p * 4096u;
    // Written in place too: the same pointers for writes (a page the bus
    // must see written has none). None while the bus tracks written pages:
    // their pointers come and go with its marks, and each clear of them, a
    // new generation, would flush the blocks that write straight again.
    if (cpu.host_write_pages && !cpu.memory_bus->dirty_tracking) {
        uint32_t w = 0;
        while (w < p && cpu.host_write_pages[w] == first + w * 4096u) ++w;
        *written = w * 4096u;
    }
    const uint8_t* const kinds = cpu.timing_state.page_kinds;
    if (!kinds || kinds != cpu.memory_bus->page_kinds.get()) return;
    uint32_t q = 0;
    while (q < p && kinds[q] == PAGE_KIND_DRAM) ++q;
    *plain = q * 4096u;
    // The high memory area, where DOS keeps its kernel: its code is timed
    // by its page's kind too (with the gate A20 closed the bus maps those
    // pages to the conventional ones, whose kinds they then take).
    constexpr uint32_t kHighFirst = 0x100, kHighEnd = 0x110;
    uint32_t h = kHighFirst;
    while (h < kHighEnd && kinds[h] == PAGE_KIND_DRAM) ++h;
    *high_plain = h > kHighFirst ? h * 4096u : 0;
}

bool Dynarec::DirectHolds(const Cpu& cpu) {
    if (!cpu.memory_bus) return false;
    const uint32_t generation = cpu.memory_bus->map_generation;
    if (generation == direct_generation) return true;
    const uint8_t* ram;
    uint32_t limit, plain, written, high_plain;
    DirectRamOf(cpu, &ram, &limit, &plain, &written, &high_plain);
    const bool same = ram == direct_ram && limit == direct_limit &&
                      (plain_blocks == 0 || (plain >= direct_plain && high_plain >= direct_high_plain)) &&
                      (write_blocks == 0 || written >= direct_write);
    if (!same) Flush();
    direct_ram = ram;
    direct_limit = limit;
    // (Blocks timed by a lower end stay right under a higher one.)
    if (plain_blocks == 0) {
        direct_plain = plain;
        direct_high_plain = high_plain;
    }
    if (write_blocks == 0) direct_write = written;
    direct_generation = generation;
    return same;
}

void Dynarec::Refuse(DynarecBlock& b, uint32_t length) {
    // Compile made sure of room for a block's copy.
    b.status = kNotCompilable;
    b.refused_for_bytes = 1;
    b.length = uint16_t(length);
    b.copy_offset = code_copies_used;
    std::memcpy(&code_copies[b.copy_offset], b.guest_ptr, length);
    code_copies_used += (length + 3) & ~3u;
    b.run_count = 0;
}

bool Cpu::SetDynarec(bool on) {
    if (!dynarec) {
        if (!on) return false;
        dynarec = new Dynarec();
    }
    return dynarec->Enable(on) && dynarec->enabled;
}

bool Cpu::DynarecEnabled() const { return dynarec && dynarec->enabled; }

bool Cpu::DynarecUnavailable() const { return dynarec && dynarec->unavailable; }

void Cpu::FlushDynarec() {
    if (dynarec && dynarec->enabled) dynarec->Flush();
}

uint32_t Dynarec::CrossingCheck(Cpu* cpu, DynarecRunRecord*, const void* record, uint32_t at) {
    const CrossingRecord& c = *static_cast<const CrossingRecord*>(record);
    // The fetch of its last byte within CS's limit, as the interpreter's
    // fetch takes it without a second look.
    if (int64_t(at) + c.length - 1 > cpu->cs_fetch_limit) return 1;
    // A page missing from the translation cache is walked by the
    // interpreter's fetch (and may fault).
    const uint8_t* const host = FetchPageHost(*cpu, c.linear);
    if (host != c.host) return 1;
    // At most 126 bytes at the start of a host page (which holds a whole
    // page): words rather than a call, fewer than 8 bytes under a mask, more
    // as whole words, the last one ending at the last byte.
    static_assert(sizeof(CrossingRecord::tail) == 126, "the words below cover at most 126 bytes");
    const uint32_t n = c.bytes;
    uint64_t h0, t0;
    if (n < 8) {
        std::memcpy(&h0, host, 8);
        std::memcpy(&t0, c.tail, 8);
        return ((h0 ^ t0) & ((uint64_t(1) << (8 * n)) - 1)) != 0;
    }
    for (uint32_t word = 0;; word += 8) {
        const uint32_t from = word + 8 <= n ? word : n - 8;
        std::memcpy(&h0, host + from, 8);
        std::memcpy(&t0, c.tail + from, 8);
        if (h0 != t0) return 1;
        if (from + 8 >= n) return 0;
    }
}

const uint8_t* Dynarec::FetchPageHost(const Cpu& cpu, uint32_t linear) {
    if (cpu.cr0 & CR0_PG) {
        const TlbEntry& e = cpu.tlb.entries[(linear >> 12) & 0x1FF];
        return e.tag == (linear & 0xFFFFF000u) ? e.host_read : nullptr;
    }
    return cpu.host_read_pages ? cpu.host_read_pages[linear >> 12] : nullptr;
}
