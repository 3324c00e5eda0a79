// The host's MIDI ports through the ALSA sequencer: every port another client
// offers for writing, reached through a port of our own connected to it.

#include <alsa/asoundlib.h>

#include <string>
#include <vector>

#include "audio/midi_out.h"

namespace {

// Owns the sequencer handle it is given and closes it on destruction. own_port_ tells open from
// closed: while it is -1 both send methods return false, and Silence and Close do nothing. The
// index given to Open refers to the list made by the latest ListPorts.
class AlsaMidiDevice : public MidiOutDevice {
public:
    explicit AlsaMidiDevice(snd_seq_t* seq) : seq_(seq) {
        snd_seq_set_client_name(seq_, "Korvane");
        snd_midi_event_new(16, &encoder_);
        if (encoder_) snd_midi_event_no_status(encoder_, 1);
    }
    // Close still needs the handle to remove the port, so the handle goes last.
    ~AlsaMidiDevice() override {
        Close();
        if (encoder_) snd_midi_event_free(encoder_);
        snd_seq_close(seq_);
    }

    bool ListPorts(std::vector<std::string>& names) override {
        names.clear();
        ports_.clear();
        snd_seq_client_info_t* client;
        snd_seq_port_info_t* port;
        snd_seq_client_info_alloca(&client);
        snd_seq_port_info_alloca(&port);
        const int self = snd_seq_client_id(seq_);
        // The query gives the next client above the stored number, so -1 makes the walk start at
        // client 0. The port walk is restarted the same way for each client.
        snd_seq_client_info_set_client(client, -1);
        while (snd_seq_query_next_client(seq_, client) >= 0) {
            const int id = snd_seq_client_info_get_client(client);
            if (id == self || id == SND_SEQ_CLIENT_SYSTEM) continue;
            snd_seq_port_info_set_client(port, id);
            snd_seq_port_info_set_port(port, -1);
            while (snd_seq_query_next_port(seq_, port) >= 0) {
                const unsigned caps = snd_seq_port_info_get_capability(port);
                const unsigned want = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
                // Both write bits must be present, since the port is reached through a
                // subscription; a port with only one of them is skipped.
                if ((caps & want) != want || (caps & SND_SEQ_PORT_CAP_NO_EXPORT)) continue;
                names.emplace_back(snd_seq_port_info_get_name(port));
                // Pushed together with the name, so entry i of both lists is the same port.
                ports_.push_back({id, snd_seq_port_info_get_port(port)});
            }
        }
        return true;
    }

    bool Open(int index) override {
        Close();
        if (index < 0 || static_cast<size_t>(index) >= ports_.size()) return false;
        own_port_ = snd_seq_create_simple_port(seq_, "MIDI Out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                               SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        if (own_port_ < 0) return false;
        dest_ = ports_[static_cast<size_t>(index)];
        if (snd_seq_connect_to(seq_, own_port_, dest_.client, dest_.port) < 0) {
            // Without this a failed connection would leave own_port_ set and the device would look
            // open.
            snd_seq_delete_simple_port(seq_, own_port_);
            own_port_ = -1;
            return false;
        }
        return true;
    }

    bool SendShort(const uint8_t* bytes, int length) override {
        if (own_port_ < 0 || !encoder_) return false;
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        // Drops a half-built message of an earlier call, so each call is encoded on its own.
        snd_midi_event_reset_encode(encoder_);
        // Bytes that make no event count as success, because MidiOut takes false as a sign that
        // the port has stopped.
        if (snd_midi_event_encode(encoder_, bytes, length, &ev) <= 0 || ev.type == SND_SEQ_EVENT_NONE) return true;
        return Output(ev);
    }

    bool SendSysEx(const uint8_t* bytes, int length) override {
        if (own_port_ < 0) return false;
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        // The event only points at the caller's bytes, which must stay valid until Output returns.
        snd_seq_ev_set_sysex(&ev, static_cast<unsigned>(length), const_cast<uint8_t*>(bytes));
        return Output(ev);
    }

    // Sends 16 * 130 = 2080 messages and ignores their results. On channel 2 they are 0x82 for
    // each key, then 0xB2 with 0x40 and 0xB2 with 0x7B.
    void Silence() override {
        if (own_port_ < 0) return;
        for (int ch = 0; ch < 16; ++ch) {
            for (int k = 0; k < 128; ++k) {
                const uint8_t off[3] = {static_cast<uint8_t>(0x80 | ch), static_cast<uint8_t>(k), 0};
                SendShort(off, 3);
            }
            const uint8_t sustain[3] = {static_cast<uint8_t>(0xB0 | ch), 0x40, 0};
            const uint8_t all_off[3] = {static_cast<uint8_t>(0xB0 | ch), 0x7B, 0};
            SendShort(sustain, 3);
            SendShort(all_off, 3);
        }
    }

    void Close() override {
        if (own_port_ < 0) return;
        snd_seq_drain_output(seq_);
        snd_seq_disconnect_to(seq_, own_port_, dest_.client, dest_.port);
        snd_seq_delete_simple_port(seq_, own_port_);
        own_port_ = -1;
    }

private:
    struct Address {
        int client;
        int port;
    };
    bool Output(snd_seq_event_t& ev) {
        snd_seq_ev_set_source(&ev, own_port_);
        // Addressed to the subscribers of our port, which is how it reaches the port connected in
        // Open; direct delivery uses no queue.
        snd_seq_ev_set_subs(&ev);
        snd_seq_ev_set_direct(&ev);
        return snd_seq_event_output_direct(seq_, &ev) >= 0;
    }

    snd_seq_t* seq_;
    snd_midi_event_t* encoder_ = nullptr;
    std::vector<Address> ports_;
    // A copy, since ListPorts may rebuild ports_ while a port is open and Close must disconnect
    // the address that Open connected.
    Address dest_{0, 0};
    int own_port_ = -1;
};

}  // namespace

namespace {

// The library's own complaint goes to standard error; a host without a
// sequencer is reported through the error text instead.
void QuietAlsaError(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

std::unique_ptr<MidiOutDevice> CreateAlsaMidiDevice(std::string* error) {
    snd_seq_t* seq = nullptr;
    // The handler is library-wide, so the quiet one is in place just for the open; null brings the
    // default back.
    snd_lib_error_set_handler(&QuietAlsaError);
    const int rc = snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, 0);
    snd_lib_error_set_handler(nullptr);
    if (rc < 0) {
        if (error) *error = std::string("no ALSA sequencer: ") + snd_strerror(rc);
        return nullptr;
    }
    return std::make_unique<AlsaMidiDevice>(seq);
}
