/*
 * Turns MIDI bytes, or a built-in phrase, into a Song whose events and tempo changes are in
 * seconds and in time order. readBytes fetches the raw data from disk or a stream; readMidi and
 * describe both pass it through parse, then convert ticks to seconds before reading any time.
 * readMidi applies the track and channel filter and builds the Song, which warnings then inspects,
 * while describe reports on the unfiltered file as text. Unusable input is reported by throwing
 * std::runtime_error, and no state is kept between calls.
 */
#include "Song.h"

#include <algorithm>
#include <cmath>
#include <istream>
#include <map>
#include <set>
#include <stdexcept>

namespace render
{
namespace
{
constexpr double kDefaultBpm = 120.0;   // a file without tempo events plays at this, as the format says
constexpr int kDrumChannel = 10;        // General MIDI's percussion channel

// An empty list means no restriction, so a default filter lets everything through.
bool wanted(const std::vector<int>& list, int value)
{
    return list.empty() || std::find(list.begin(), list.end(), value) != list.end();
}
} // namespace

juce::MemoryBlock readBytes(const std::string& path, std::istream* standardInput)
{
    juce::MemoryBlock bytes;
    if (path == "-")
    {
        if (standardInput == nullptr)
            throw std::runtime_error("no standard input to read a MIDI file from");
        char chunk[65536];
        // The last read usually falls short and fails, yet gcount still tells how many bytes
        // arrived. With 70000 bytes the loop appends 65536, then 4464, and ends when a read
        // delivers nothing.
        while (standardInput->read(chunk, sizeof chunk) || standardInput->gcount() > 0)
            bytes.append(chunk, static_cast<size_t>(standardInput->gcount()));
        if (bytes.isEmpty())
            throw std::runtime_error("standard input held no MIDI file");
        return bytes;
    }
    // A relative path is resolved against the working directory; getChildFile returns an absolute
    // path as it is.
    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(path));
    if (!file.existsAsFile())
        throw std::runtime_error("MIDI file not found: " + path);
    if (!file.loadFileAsData(bytes))
        throw std::runtime_error("cannot read MIDI file: " + path);
    return bytes;
}

namespace
{
// Throws unless the result has at least one track, so callers can loop over tracks without
// checking. The path is used just for the messages.
juce::MidiFile parse(const juce::MemoryBlock& bytes, const std::string& path)
{
    // The parser divides by the header's ticks per beat: 0 would put every
    // event after the first at an endless time.
    const auto* header = static_cast<const juce::uint8*>(bytes.getData());
    // The ticks per beat are the two bytes at offsets 12 and 13, after the tag, the chunk length,
    // the format and the track count. The size test must come first, as it guards those reads.
    if (bytes.getSize() >= 14 && std::equal(header, header + 4, "MThd") && header[12] == 0 && header[13] == 0)
        throw std::runtime_error(path + ": its header gives 0 ticks per beat, so its timing is damaged");

    // The stream refers to the caller's block without copying it (false), which works because the
    // MidiFile is filled before this function returns.
    juce::MemoryInputStream in(bytes, false);
    juce::MidiFile midi;
    if (!midi.readFrom(in, true) || midi.getNumTracks() == 0)
        throw std::runtime_error("not a valid Standard MIDI File: " + path);
    return midi;
}

// Gives "channel 3" for one value and "channels 1, 3" for several. Callers make sure the list is
// not empty.
std::string listed(const char* what, const std::vector<int>& values)
{
    std::string text = std::string(what) + (values.size() > 1 ? "s " : " ");
    for (size_t i = 0; i < values.size(); ++i)
        text += (i > 0 ? ", " : "") + std::to_string(values[i]);
    return text;
}
} // namespace

Song readMidi(const juce::MemoryBlock& bytes, const std::string& path, const SongFilter& filter)
{
    juce::MidiFile midi = parse(bytes, path);
    // Tracks count from 1 here. One past the end is an error, whereas a channel without notes is
    // accepted and shows up later in warnings.
    for (const int track : filter.tracks)
        if (track > midi.getNumTracks())
            throw std::runtime_error(path + " has " + std::to_string(midi.getNumTracks()) + " tracks; there is no track "
                                     + std::to_string(track));
    // This must run while the tracks are still whole, because the conversion needs the tempo
    // events of the entire file.
    midi.convertTimestampTicksToSeconds();

    juce::MidiMessageSequence merged;
    for (int t = 0; t < midi.getNumTracks(); ++t)
        for (const auto* e : *midi.getTrack(t))
        {
            const auto& m = e->message;
            // Tempo events pass whatever the filter says, since they often sit in a track of their
            // own and the chosen notes still depend on them. Channel 0 marks messages that belong
            // to no channel, such as meta events and sysex; these follow the track filter alone.
            if (m.isTempoMetaEvent() || (wanted(filter.tracks, t + 1) && (m.getChannel() == 0 || wanted(filter.channels, m.getChannel()))))
                merged.addEvent(m);
        }
    merged.sort();

    Song song;
    if (!filter.tracks.empty())
        song.chosen = listed("track", filter.tracks);
    // With both filters set this reads like "track 2 on channels 1, 3".
    if (!filter.channels.empty())
        song.chosen += (song.chosen.empty() ? "" : " on ") + listed("channel", filter.channels);
    for (const auto* e : merged)
    {
        const auto& m = e->message;
        // Checked before the time is used, so the length and the event list never hold a NaN,
        // infinite or negative time.
        if (!std::isfinite(m.getTimeStamp()) || m.getTimeStamp() < 0.0)
            throw std::runtime_error(path + ": its timing puts an event at no playable time");
        if (m.isTempoMetaEvent())
        {
            const double secondsPerBeat = m.getTempoSecondsPerQuarterNote();
            // Half a second per beat becomes 60 / 0.5 = 120 BPM. A zero length would divide by
            // zero, so its time is kept apart for warnings.
            if (secondsPerBeat > 0.0)
                song.tempos.push_back({ m.getTimeStamp(), 60.0 / secondsPerBeat });
            else
                song.zeroTempos.push_back(m.getTimeStamp());
        }
        else if (!m.isMetaEvent())
            song.events.push_back({ m.getTimeStamp(), m });
        // Meta events that are not stored still count, so the song can last beyond its final note.
        song.length = std::max(song.length, m.getTimeStamp());
    }
    // Guarantees that the tempo list is never empty and starts at time 0, even when the file's
    // first tempo comes later.
    if (song.tempos.empty() || song.tempos.front().first > 0.0)
        song.tempos.insert(song.tempos.begin(), { 0.0, kDefaultBpm });
    return song;
}

Song demoPhrase()
{
    Song song;
    song.tempos.push_back({ 0.0, kDefaultBpm });
    // At 120 BPM a beat is 0.5 s, so the second bar's chord starts at beat 4, or 2.0 s, and ends
    // at beat 7.8, or 3.9 s.
    const double beat = 60.0 / kDefaultBpm;
    auto note = [&](int n, double startBeat, double beats, int velocity) {
        song.events.push_back({ startBeat * beat, juce::MidiMessage::noteOn(1, n, juce::uint8(velocity)) });
        song.events.push_back({ (startBeat + beats) * beat, juce::MidiMessage::noteOff(1, n) });
    };
    const int chords[4][3] = { { 57, 60, 64 }, { 53, 57, 60 }, { 55, 59, 62 }, { 52, 55, 59 } };
    for (int bar = 0; bar < 4; ++bar)
        for (const int n : chords[bar])
            note(n, bar * 4.0, 3.8, 80);
    const int melody[] = { 72, 71, 69, 67, 69, 72, 74, 76 };
    for (int i = 0; i < 8; ++i)
        note(melody[i], i * 2.0, 1.5, 100);
    // The chords were all added before the melody, so the events must be put in time order here.
    std::stable_sort(song.events.begin(), song.events.end(), [](const Event& a, const Event& b) { return a.time < b.time; });
    // Four bars of four beats give 8 s, just past the last chord's end at 7.9 s.
    song.length = 16.0 * beat;
    return song;
}

bool playsNotes(const Song& song)
{
    // isNoteOn is false for a note-on with velocity 0, which MIDI uses as a note-off.
    return std::any_of(song.events.begin(), song.events.end(), [](const Event& e) { return e.message.isNoteOn(); });
}

std::vector<std::string> warnings(const Song& song, int voices)
{
    std::vector<std::string> lines;
    if (!playsNotes(song))
        lines.push_back(song.chosen.empty() ? "nothing plays: the file holds no notes"
                                            : "nothing plays: " + song.chosen + " holds no notes (--list shows where the notes are)");
    if (!song.zeroTempos.empty())
        lines.push_back(juce::String::formatted("a tempo of zero length per beat at %.2f s puts every later event at that moment",
                                                song.zeroTempos.front())
                            .toStdString());
    const bool drums = std::any_of(song.events.begin(), song.events.end(), [](const Event& e) {
        return e.message.isNoteOn() && e.message.getChannel() == kDrumChannel;
    });
    if (drums)
        lines.push_back("channel 10 holds General MIDI drums; they play here as notes (--channel picks channels)");

    // Notes ending at the same moment as others begin do not overlap them.
    std::vector<const Event*> order;
    for (const auto& e : song.events)
        if (e.message.isNoteOnOrOff())
            order.push_back(&e);
    // Note-offs go first at equal times: if one note ends at 1.0 s and another starts there, the
    // count stays at 1 instead of reaching 2.
    std::stable_sort(order.begin(), order.end(), [](const Event* a, const Event* b) {
        return a->time < b->time || (a->time == b->time && a->message.isNoteOff() && !b->message.isNoteOff());
    });
    // Keyed by channel and note number, so the same pitch on two channels counts twice, while a
    // repeated note-on for a held key counts once.
    std::set<std::pair<int, int>> held;
    size_t most = 0;
    for (const Event* e : order)
    {
        const std::pair<int, int> key { e->message.getChannel(), e->message.getNoteNumber() };
        if (e->message.isNoteOn())
            held.insert(key);
        else
            held.erase(key);
        most = std::max(most, held.size());
    }
    // Exactly as many notes as voices still fit, so the warning needs at least one more.
    if (most > static_cast<size_t>(voices))
        lines.push_back("up to " + std::to_string(most) + " notes sound at once; the instrument has " + std::to_string(voices)
                        + " voices, so the oldest are cut short");
    return lines;
}

// Track numbers are 1-based as in the filter, so a listed number can be used to pick that track.
std::string describe(const juce::MemoryBlock& bytes, const std::string& name)
{
    juce::MidiFile midi = parse(bytes, name);
    midi.convertTimestampTicksToSeconds();
    std::string text;
    std::map<int, std::pair<int, std::set<int>>> channels;   // channel: notes, tracks
    double length = 0.0;
    for (int t = 0; t < midi.getNumTracks(); ++t)
    {
        std::string trackName;
        int notes = 0;
        std::set<int> used;
        for (const auto* e : *midi.getTrack(t))
        {
            const auto& m = e->message;
            length = std::max(length, m.getTimeStamp());
            // The first name that is not empty wins; later ones in the same track are ignored.
            if (m.isTrackNameEvent() && trackName.empty())
                trackName = m.getTextFromTextMetaEvent().toStdString();
            if (m.isNoteOn())
            {
                ++notes;
                used.insert(m.getChannel());
                // The map creates a zeroed entry on first use, so just the channels with notes are
                // listed, in ascending order.
                ++channels[m.getChannel()].first;
                channels[m.getChannel()].second.insert(t + 1);
            }
        }
        text += "track " + std::to_string(t + 1) + " \"" + trackName + "\": ";
        text += notes == 0 ? "no notes" : std::to_string(notes) + (notes == 1 ? " note" : " notes") + ", "
                                              + listed("channel", std::vector<int>(used.begin(), used.end()));
        text += "\n";
    }
    for (const auto& [channel, use] : channels)
        text += "channel " + std::to_string(channel) + ": " + std::to_string(use.first) + (use.first == 1 ? " note" : " notes")
                + ", on " + listed("track", std::vector<int>(use.second.begin(), use.second.end())) + "\n";
    // The heading is built last because the length is known only once all tracks have been walked.
    return juce::String::formatted("%s: %d tracks, %.2f s\n", name.c_str(), midi.getNumTracks(), length).toStdString() + text;
}
} // namespace render
