// Pair of 8259A-compatible programmable interrupt controllers (master at
// 0x20/0x21 with IRQ 0-7, slave at 0xA0/0xA1 with IRQ 8-15 cascaded into the
// master's input 2). Devices drive their interrupt line as a level through
// Pic::SetIrq; the run loop reads master.int_out and calls Pic::Acknowledge.
#pragma once

#include <cstdint>

struct StateStream;
class TraceLogger;

constexpr uint16_t PIC_M_CMD = 0x20;
constexpr uint16_t PIC_M_DATA = 0x21;
constexpr uint16_t PIC_S_CMD = 0xA0;
constexpr uint16_t PIC_S_DATA = 0xA1;

// One 8259A.
class PicChip {
public:
    uint8_t irr = 0;
    uint8_t isr = 0;
    uint8_t imr = 0xFF;
    uint8_t lines = 0;
    uint8_t icw1 = 0;
    uint8_t icw2 = 0;
    uint8_t icw3 = 0;
    uint8_t icw4 = 0;
    uint32_t init_step = 0;  // 0 ready, 1 expects ICW2, 2 ICW3, 3 ICW4
    uint8_t lowest_priority = 7;
    uint8_t read_isr = 0;
    uint8_t poll_pending = 0;
    uint8_t frozen_edges = 0;
    uint8_t special_mask = 0;
    uint8_t rotate_in_aeoi = 0;
    uint8_t int_out = 0;
    uint8_t is_master = 0;  // fixed at construction, never saved

    // Initial values of power-on and reset (is_master is kept).
    void InitialValues();
    // Priority resolver; recomputes int_out.
    void UpdateOutput();
    void Write(int a0, uint8_t value);
    uint8_t Read(int a0);
    // Returns the acknowledged input 0-7, or -1 when nothing can be acknowledged.
    int Acknowledge();
    // Applies a line level to irr/lines (or to the poll freeze) without
    // resolving priorities; returns true when the level changed.
    bool ApplyLine(int bit, bool level);

    void SerializeState(StateStream& s);
    // Repairs the fields after they were loaded.
    void ValidateLoaded();

private:
    bool ExemptInService(int n) const;
};

class Pic {
public:
    Pic();

    PicChip master;
    PicChip slave;
    TraceLogger* trace = nullptr;

    // Power-on and reset values of both chips.
    void Reset();

    // irq 0-15; only a change of level has an effect.
    void SetIrq(int irq, bool level);
    // bit 7 of the port selects the slave, bit 0 is A0.
    uint8_t ReadPort(uint16_t port);
    void WritePort(uint16_t port, uint8_t value);            // with a trace record
    void WriteChip(bool slave_chip, int a0, uint8_t value);  // without
    // Always yields a vector (spurious vector when nothing is left).
    uint8_t Acknowledge(int& irq);
    // Side-effect-free read for the debugger.
    uint8_t PeekPort(uint16_t port) const;

    void UpdateCascade();

    // Saves or loads master then slave (36 bytes); loading revalidates.
    void SerializeState(StateStream& s);
    // Loads one chip and revalidates it.
    void LoadState(PicChip& chip, StateStream& s);

private:
    void TraceLine(bool on_slave, int irq, bool rising, bool was_requested, bool was_in_service);
    void TraceWrite(bool on_slave, int a0, uint8_t value, uint8_t imr_before, uint8_t isr_before, uint32_t step_before);
    void TraceSpurious(bool on_slave);
};
