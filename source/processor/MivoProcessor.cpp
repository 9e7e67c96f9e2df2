#include "MivoProcessor.h"

#include "Presets.h"
#include "XmlText.h"
#include "editor/MivoEditor.h"

#include <cmath>

namespace
{
constexpr int kMinRenderBlock = 64;
constexpr double kTailSeconds = 12.0;
constexpr double kMinHostTempo = 20.0;    // exclusive bounds: anything else is a host glitch
constexpr double kMaxHostTempo = 400.0;
// A host that selects a program and then restores a state does both in one
// go; this wait lets the restore cancel the program's announcement.
const juce::Identifier kProgramProperty { "program" };
constexpr int kProgramAnnounceDelayMs = 200;   // longer than a host takes from program to restore
const juce::Identifier kIdProperty { "id" };
const juce::Identifier kValueProperty { "value" };
const juce::Identifier kParamType { "PARAM" };
constexpr juce::uint32 kStateMagic = 0x21324356;   // the framework's binary-wrapped XML

// The framework's unwrapping of a saved state, parsed with the guards a
// damaged project file needs (see parseXmlSafely).
std::unique_ptr<juce::XmlElement> unwrapState(const void* data, int size)
{
    if (data == nullptr || size <= 8 || juce::ByteOrder::littleEndianInt(data) != kStateMagic)
        return {};
    const auto length = static_cast<int>(juce::ByteOrder::littleEndianInt(juce::addBytesToPointer(data, 4)));
    if (length <= 0)
        return {};
    return zarvo::parseXmlSafely(static_cast<const char*>(data) + 8, juce::jmin(size - 8, length));
}
} // namespace

MivoProcessor::MivoProcessor()
    : juce::AudioProcessor(BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      apvts(*this, nullptr, "ZarvoWave", zarvo::makeLayout())
{
    for (auto& a : shownPos) a.store(0.0f);
    for (auto& a : shownWarp) a.store(0.0f);

    const zarvo::ParamInfo* table = zarvo::paramTable();
    for (int i = 0; i < zarvo::kNumParams; ++i)
    {
        engine.params[i] = table[i].def;
        rawParams[static_cast<size_t>(i)] = apvts.getRawParameterValue(table[i].id);
        jassert(rawParams[static_cast<size_t>(i)] != nullptr);
        apvts.addParameterListener(table[i].id, this);
    }
}

MivoProcessor::~MivoProcessor()
{
    for (int i = 0; i < zarvo::kNumParams; ++i)
        apvts.removeParameterListener(zarvo::paramTable()[i].id, this);
}

void MivoProcessor::parameterChanged(const juce::String&, float)
{
    paramsMoved.store(true, std::memory_order_release);
}

const juce::String MivoProcessor::getName() const { return "Zarvo Wave"; }

void MivoProcessor::prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock)
{
    const int n = juce::jmax(kMinRenderBlock, maximumExpectedSamplesPerBlock);
    engine.prepare(sampleRate, n);
    renderL.assign(static_cast<size_t>(n), 0.0f);
    renderR.assign(static_cast<size_t>(n), 0.0f);
    keyboardLink.reset();

    // JUCE 7's LV2 wrapper tells the host of a parameter only when it changes
    // and answers no patch:Get, so a host would show nothing until the user
    // moved a control. It prepares once, when the host instantiates the
    // plug-in: reporting every value then sends them with the first block.
    if (wrapperType == wrapperType_LV2)
        for (auto* parameter : getParameters())
            parameter->sendValueChangedMessageToListeners(parameter->getValue());
}

void MivoProcessor::releaseResources() {}

void MivoProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    // JUCE's VST3 wrapper hands us scratch channels only as long as the block
    // size the host announced. A host that sends more would have us write past
    // them, so in that wrapper we render what fits and leave the rest alone.
    int numSamples = buffer.getNumSamples();
    if (wrapperType == wrapperType_VST3 && getBlockSize() > 0)
        numSamples = juce::jmin(numSamples, getBlockSize());

    // A host may hand a parameter any float, NaN included; the engine only
    // ever sees values inside each row's range.
    if (paramsMoved.exchange(false, std::memory_order_acquire) || learnedMoveEnded)
    {
        const zarvo::ParamInfo* table = zarvo::paramTable();
        for (int i = 0; i < zarvo::kNumParams; ++i)
        {
            const float v = rawParams[static_cast<size_t>(i)]->load(std::memory_order_relaxed);
            engine.params[i] = std::isfinite(v) ? juce::jlimit(table[i].min, table[i].max, v) : table[i].def;
        }
    }
    learnedMoveEnded = midiLearn.applyPending(engine.params);
    tuning.update(engine);
    mpe.update(engine);

    if (auto* head = getPlayHead())
        if (const auto position = head->getPosition())
            if (const auto bpm = position->getBpm())
                if (*bpm > kMinHostTempo && *bpm < kMaxHostTempo)
                    engine.setTempo(static_cast<float>(*bpm));

    if (static_cast<size_t>(numSamples) > renderL.size())
    {
        // Only a host that breaks its announced block size gets here.
        renderL.resize(static_cast<size_t>(numSamples), 0.0f);
        renderR.resize(static_cast<size_t>(numSamples), 0.0f);
    }

    // Keys pressed on screen since the last block play at its start.
    keyboardLink.takeKeys([this](const KeyboardLink::Key& key) { applyMidiEvent(key.bytes.data(), 3); });

    float* left = renderL.data();
    float* right = renderR.data();
    int rendered = 0;
    for (const auto event : midi)
    {
        const int pos = juce::jlimit(0, numSamples, event.samplePosition);
        if (pos > rendered)
        {
            engine.process(left + rendered, right + rendered, pos - rendered);
            rendered = pos;
        }
        applyMidiEvent(event.data, event.numBytes);
        showOnKeyboard(event.data, event.numBytes);
    }
    if (numSamples > rendered)
        engine.process(left + rendered, right + rendered, numSamples - rendered);

    // The first two channels are written whole below; only extra ones need clearing.
    const int channels = buffer.getNumChannels();
    for (int ch = 2; ch < channels; ++ch)
        buffer.clear(ch, 0, numSamples);
    if (channels >= 2)
    {
        buffer.copyFrom(0, 0, left, numSamples);
        buffer.copyFrom(1, 0, right, numSamples);
    }
    else if (channels == 1)
    {
        buffer.copyFrom(0, 0, left, numSamples, 0.5f);
        buffer.addFrom(0, 0, right, numSamples, 0.5f);
    }

    shownLevel.store(engine.meter);
    shownPos[0].store(engine.displayPos[0]);
    shownPos[1].store(engine.displayPos[1]);
    shownWarp[0].store(engine.displayWarp[0]);
    shownWarp[1].store(engine.displayWarp[1]);
}

void MivoProcessor::applyMidiEvent(const juce::uint8* data, int numBytes) noexcept
{
    if (numBytes >= 1 && data[0] == 0xF0)
    {
        // Ardour hands a VST3 plug-in the message with its F0 and F7, and JUCE
        // 7's VST3 wrapper puts another pair around it; its MIDI buffer then
        // ends the message at the first F7.
        if (numBytes >= 3 && data[1] == 0xF0)
        {
            ++data;
            --numBytes;
            if (numBytes >= 3 && data[numBytes - 2] == 0xF7)
                --numBytes;
        }
        tuning.systemExclusive(data, numBytes, engine);
        return;
    }
    if (numBytes < 2)
        return;
    const int status = data[0] & 0xF0;
    const int channel = data[0] & 0x0F;   // tells keys apart only with MPE on
    const int data1 = data[1];
    const int data2 = numBytes >= 3 ? data[2] : 0;

    switch (status)
    {
        case 0x90:
            if (data2 > 0)
            {
                if (data1 < 128)
                    engine.noteOn(data1, static_cast<float>(data2) * (1.0f / 127.0f), channel);
                break;
            }
            engine.noteOff(data1, channel);
            break;
        case 0x80:
            engine.noteOff(data1, channel);   // a release velocity plays no part
            break;
        case 0xB0:
            if (mpe.slide(channel, data1, data2, engine)) break;
            if (midiLearn.handleController(data1, data2, engine.params)) break;
            if (mpe.controller(channel, data1, data2, engine)) break;
            if (data1 == 64) engine.setSustain(data2 >= 64);
            else if (data1 == 1) engine.setModWheel(static_cast<float>(data2) / 127.0f);
            else if (data1 == 123) engine.allNotesOff();
            else if (data1 == 120) engine.allSoundOff();
            break;
        case 0xD0:
            mpe.pressure(channel, data1, engine);
            break;
        case 0xE0:
        {
            const float bend = static_cast<float>((data2 * 128 + data1) - 8192) / 8192.0f;
            if (!mpe.bend(channel, bend, engine))
                engine.setPitchBend(bend);
            break;
        }
        default:
            break;
    }
}

void MivoProcessor::showOnKeyboard(const juce::uint8* data, int numBytes) noexcept
{
    if (numBytes < 3)
        return;
    const int status = data[0] & 0xF0;
    if (status == 0x90 || status == 0x80)
        keyboardLink.hostNote(data[1], status == 0x90 && data[2] > 0);
    else if (status == 0xB0 && (data[1] == 123 || data[1] == 120))
        keyboardLink.hostNotesOff();
}

double MivoProcessor::getTailLengthSeconds() const { return kTailSeconds; }
bool MivoProcessor::acceptsMidi() const { return true; }
bool MivoProcessor::producesMidi() const { return false; }
bool MivoProcessor::isMidiEffect() const { return false; }
bool MivoProcessor::hasEditor() const { return true; }

juce::AudioProcessorEditor* MivoProcessor::createEditor()
{
    return new MivoEditor(*this);
}

int MivoProcessor::getNumPrograms()
{
    return static_cast<int>(zarvo::presets().size());
}

int MivoProcessor::getCurrentProgram()
{
    return currentProgram.load();
}

void MivoProcessor::setCurrentProgram(int index)
{
    const auto& list = zarvo::presets();
    if (static_cast<unsigned>(index) >= list.size())
        return;
    currentProgram.store(index);
    midiLearn.dropPending();

    // JUCE 7's VST3 wrapper turns a notification made off its message thread
    // into an output parameter change of the next process call, carrying the
    // value of the moment, and drops every notification made while a state
    // is restored. A host that selects the saved program and then restores
    // the saved state (Ardour does, on every session load) would get the
    // program's values back after the restore and keep them as edits; Ardour
    // also applies edits told from the message thread later, from its own
    // event loop, so an early announcement lands after the restore as well.
    // Off that thread the values are therefore set quietly and announced
    // from the message thread when the host asks for the state, or after a
    // short delay, whichever comes first. A restore in between cancels the
    // announcement, and the two exclude each other, so nothing of the
    // program reaches the host after a restore, whenever it comes. The price,
    // which JUCE 7 leaves no way around: a host that reads the parameters
    // within that delay, without asking for the state, sees the old values.
    const bool announceLater = wrapperType == wrapperType_VST3
                               && !juce::MessageManager::existsAndIsCurrentThread();

    // Every parameter is written: unlisted ones go back to their defaults.
    const zarvo::Preset& preset = list[static_cast<size_t>(index)];
    const zarvo::ParamInfo* table = zarvo::paramTable();
    for (int i = 0; i < zarvo::kNumParams; ++i)
    {
        auto* parameter = apvts.getParameter(table[i].id);
        if (parameter == nullptr)
            continue;
        const float normalised = parameter->convertTo0to1(zarvo::presetValue(preset, i));
        if (announceLater)
        {
            // The parameter tree learns a value from the notification left
            // out here, so the engine is handed its raw value directly.
            parameter->setValue(normalised);
            rawParams[static_cast<size_t>(i)]->store(parameter->convertFrom0to1(parameter->getValue()));
            paramsMoved.store(true, std::memory_order_release);
        }
        else
            parameter->setValueNotifyingHost(normalised);
    }
    loadedPreset.tookProgram();
    if (announceLater)
    {
        announcePending.store(true);
        startTimer(kProgramAnnounceDelayMs);
    }
}

void MivoProcessor::timerCallback()
{
    stopTimer();
    announceProgram();
}

void MivoProcessor::announceProgram()
{
    if (!announcePending.exchange(false))
        return;
    const unsigned restoresBefore = restoreCount.load();
    const zarvo::ParamInfo* table = zarvo::paramTable();
    for (int i = 0; i < zarvo::kNumParams; ++i)
    {
        const juce::ScopedLock announcing(restoreLock);
        if (restoreCount.load() != restoresBefore)
            return;   // the host has restored a state meanwhile
        if (auto* parameter = apvts.getParameter(table[i].id))
            parameter->sendValueChangedMessageToListeners(parameter->getValue());
    }
}

const juce::String MivoProcessor::getProgramName(int index)
{
    const auto& list = zarvo::presets();
    if (static_cast<unsigned>(index) >= list.size())
        return {};
    return list[static_cast<size_t>(index)].name;
}

void MivoProcessor::changeProgramName(int, const juce::String&) {}

void MivoProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    // A host asking for the state just after choosing a program takes it
    // for what it sees: it learns the program's values first, from the
    // message thread, before this returns.
    if (announcePending.load())
    {
        if (juce::MessageManager::existsAndIsCurrentThread())
            announceProgram();
        else if (auto* messages = juce::MessageManager::getInstanceWithoutCreating())
            messages->callFunctionOnMessageThread(
                [](void* self) -> void* {
                    static_cast<MivoProcessor*>(self)->announceProgram();
                    return nullptr;
                },
                this);
    }
    auto state = apvts.copyState();   // flushes and copies under the tree's lock
    // A program the host chose is set without the notification that flushes
    // values into the tree; the raw values are current in every case.
    const zarvo::ParamInfo* table = zarvo::paramTable();
    for (int i = 0; i < zarvo::kNumParams; ++i)
    {
        auto child = state.getChildWithProperty(kIdProperty, table[i].id);
        const float raw = rawParams[static_cast<size_t>(i)]->load();
        if (child.isValid() && static_cast<float>(child[kValueProperty]) != raw)
            child.setProperty(kValueProperty, raw, nullptr);
    }
    state.setProperty(kProgramProperty, currentProgram.load(), nullptr);
    loadedPreset.writeTo(state);
    // Learned controllers, where there are any: a state without them stays
    // byte for byte what it always was.
    state.removeChild(state.getChildWithName(MidiLearn::kTreeType), nullptr);
    if (auto learned = midiLearn.toTree(); learned.getNumChildren() > 0)
        state.appendChild(learned, nullptr);
    // Likewise MPE and the tuning, only where they differ from the defaults.
    for (auto child : { mpe.toTree(), tuning.toTree() })
        if (child.isValid())
            state.appendChild(child, nullptr);
    if (const auto xml = state.createXml())
        copyXmlToBinary(*xml, destData);
}

void MivoProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    restoreState(data, sizeInBytes);
}

bool MivoProcessor::restoreState(const void* data, int sizeInBytes)
{
    const auto xml = unwrapState(data, sizeInBytes);
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase(apvts.state.getType().toString()))
        return false;   // not ours, or not a state at all: leave everything as it is

    // A program's announcement still under way would report values this
    // restore replaces: it ends here, and waits for the restore.
    const juce::ScopedLock restoring(restoreLock);
    ++restoreCount;
    announcePending.store(false);

    auto tree = juce::ValueTree::fromXml(*xml);
    currentProgram.store(static_cast<int>(tree.getProperty(kProgramProperty, 0)));

    // Controllers learned with the state come back with it; a state without
    // any (saved before there were, or with none) keeps the ones this
    // instance has, the user's default.
    const auto learned = tree.getChildWithName(MidiLearn::kTreeType);
    midiLearn.fromTree(learned);
    tree.removeChild(learned, nullptr);
    // A state without MPE or a tuning was saved with neither: both go back
    // to their defaults.
    const auto expressive = tree.getChildWithName(MpeZones::kTreeType);
    mpe.fromTree(expressive);
    tree.removeChild(expressive, nullptr);
    const auto tuned = tree.getChildWithName(TuningState::kTreeType);
    tuning.fromTree(tuned);
    tree.removeChild(tuned, nullptr);
    midiLearn.dropPending();
    history.forget();

    // "nan" parses as a number that no range can clamp and that would poison
    // the engine's smoothers for good; a value that is not finite counts as absent.
    for (auto child : tree)
        if (child.hasProperty(kValueProperty) && !std::isfinite(static_cast<double>(child[kValueProperty])))
            child.removeProperty(kValueProperty, nullptr);

    // A parameter the document does not mention keeps its current value. The
    // parameter tree would reset it to its default, so give it a child holding
    // the value it has now.
    const zarvo::ParamInfo* table = zarvo::paramTable();
    for (int i = 0; i < zarvo::kNumParams; ++i)
        if (!tree.getChildWithProperty(kIdProperty, table[i].id).isValid())
        {
            juce::ValueTree child(kParamType);
            child.setProperty(kIdProperty, table[i].id, nullptr);
            child.setProperty(kValueProperty, rawParams[static_cast<size_t>(i)]->load(), nullptr);
            tree.appendChild(child, nullptr);
        }

    apvts.replaceState(tree);
    loadedPreset.readFrom(tree);
    return true;
}

void MivoProcessor::setPlainValues(const std::array<float, zarvo::kNumParams>& plain)
{
    const zarvo::ParamInfo* table = zarvo::paramTable();
    for (int i = 0; i < zarvo::kNumParams; ++i)
        if (auto* parameter = apvts.getParameter(table[i].id))
            parameter->setValueNotifyingHost(parameter->convertTo0to1(plain[static_cast<size_t>(i)]));
}

juce::String MivoProcessor::loadUserPreset(const juce::String& path)
{
    const auto sound = userPresets.read(path);
    if (sound.error.isNotEmpty())
        return sound.error;
    history.perform([this, &sound, &path] {
        midiLearn.dropPending();
        setPlainValues(sound.values);
        loadedPreset.tookUserPreset(path);
    });
    return {};
}

juce::String MivoProcessor::saveUserPreset(const juce::String& path)
{
    auto problem = userPresets.save(path, soundTree());
    if (problem.isEmpty())
        loadedPreset.tookUserPreset(path);
    return problem;
}

juce::ValueTree MivoProcessor::soundTree() const
{
    // The state's own spelling of the root, whatever a restored state used.
    juce::ValueTree sound(zarvo::UserPresets::kSoundType);
    const zarvo::ParamInfo* table = zarvo::paramTable();
    for (int i = 0; i < zarvo::kNumParams; ++i)
    {
        juce::ValueTree child(kParamType);
        child.setProperty(kIdProperty, table[i].id, nullptr);
        child.setProperty(kValueProperty, rawParams[static_cast<size_t>(i)]->load(), nullptr);
        sound.appendChild(child, nullptr);
    }
    return sound;
}

bool MivoProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    return out == juce::AudioChannelSet::stereo() || out == juce::AudioChannelSet::mono();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new MivoProcessor();
}
