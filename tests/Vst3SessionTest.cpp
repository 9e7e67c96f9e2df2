// Drives the built VST3 through the SDK's own interfaces, in the order a DAW
// uses them when it reopens a session: select the saved program through the
// edit controller, restore the component and controller state, then process.
// JUCE's hosting classes call the plug-in in another order, so they cannot
// show what goes wrong here.

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstevents.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>

#include <dlfcn.h>

#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace Steinberg;

namespace
{
// Reference counts are ignored: every object here outlives the plug-in's use of it.
#define ZARVO_NO_REFCOUNT                                   \
    uint32 PLUGIN_API addRef() override { return 1; }       \
    uint32 PLUGIN_API release() override { return 1; }

template <typename Interface>
tresult answer(Interface* self, const TUID asked, void** obj)
{
    if (FUnknownPrivate::iidEqual(asked, Interface::iid) || FUnknownPrivate::iidEqual(asked, FUnknown::iid))
    {
        *obj = self;
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

struct HostApp : Vst::IHostApplication
{
    tresult PLUGIN_API getName(Vst::String128 name) override
    {
        const char16 text[] = u"zarvo-test";
        std::memcpy(name, text, sizeof(text));
        return kResultOk;
    }
    tresult PLUGIN_API createInstance(TUID, TUID, void** obj) override { *obj = nullptr; return kNotImplemented; }
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override { return answer<Vst::IHostApplication>(this, iid, obj); }
    ZARVO_NO_REFCOUNT
};

// Records what the plug-in tells the host; may be called from the plug-in's own thread.
struct Handler : Vst::IComponentHandler
{
    std::mutex lock;
    std::map<Vst::ParamID, Vst::ParamValue> edits;
    std::vector<std::pair<Vst::ParamID, Vst::ParamValue>> history;   // every edit, in order

    size_t editCount()
    {
        const std::lock_guard<std::mutex> guard(lock);
        return history.size();
    }

    std::optional<Vst::ParamValue> lastEdit(Vst::ParamID id)
    {
        const std::lock_guard<std::mutex> guard(lock);
        const auto found = edits.find(id);
        return found == edits.end() ? std::nullopt : std::optional<Vst::ParamValue>(found->second);
    }
    tresult PLUGIN_API beginEdit(Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API performEdit(Vst::ParamID id, Vst::ParamValue value) override
    {
        const std::lock_guard<std::mutex> guard(lock);
        edits[id] = value;
        history.emplace_back(id, value);
        return kResultOk;
    }
    tresult PLUGIN_API endEdit(Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API restartComponent(int32) override { return kResultOk; }
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override { return answer<Vst::IComponentHandler>(this, iid, obj); }
    ZARVO_NO_REFCOUNT
};

struct Stream : IBStream
{
    std::vector<char> bytes;
    int64 at = 0;

    tresult PLUGIN_API read(void* buffer, int32 count, int32* done) override
    {
        const auto n = std::max<int64>(0, std::min<int64>(count, int64(bytes.size()) - at));
        std::memcpy(buffer, bytes.data() + at, size_t(n));
        at += n;
        if (done) *done = int32(n);
        return kResultOk;
    }
    tresult PLUGIN_API write(void* buffer, int32 count, int32* done) override
    {
        if (size_t(at + count) > bytes.size()) bytes.resize(size_t(at + count));
        std::memcpy(bytes.data() + at, buffer, size_t(count));
        at += count;
        if (done) *done = count;
        return kResultOk;
    }
    tresult PLUGIN_API seek(int64 pos, int32 mode, int64* result) override
    {
        at = mode == IBStream::kIBSeekSet ? pos : mode == IBStream::kIBSeekCur ? at + pos : int64(bytes.size()) + pos;
        if (result) *result = at;
        return kResultOk;
    }
    tresult PLUGIN_API tell(int64* pos) override { *pos = at; return kResultOk; }
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override { return answer<IBStream>(this, iid, obj); }
    ZARVO_NO_REFCOUNT
};

struct Queue : Vst::IParamValueQueue
{
    Vst::ParamID id = 0;
    std::vector<std::pair<int32, Vst::ParamValue>> points;

    Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return int32(points.size()); }
    tresult PLUGIN_API getPoint(int32 i, int32& offset, Vst::ParamValue& value) override
    {
        if (i < 0 || i >= getPointCount()) return kResultFalse;
        offset = points[size_t(i)].first;
        value = points[size_t(i)].second;
        return kResultTrue;
    }
    tresult PLUGIN_API addPoint(int32 offset, Vst::ParamValue value, int32& index) override
    {
        index = getPointCount();
        points.emplace_back(offset, value);
        return kResultTrue;
    }
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override { return answer<Vst::IParamValueQueue>(this, iid, obj); }
    ZARVO_NO_REFCOUNT
};

struct Changes : Vst::IParameterChanges
{
    std::vector<Queue> queues = std::vector<Queue>(256);   // never reallocated: the plug-in keeps pointers
    int32 used = 0;

    int32 PLUGIN_API getParameterCount() override { return used; }
    Vst::IParamValueQueue* PLUGIN_API getParameterData(int32 i) override { return i >= 0 && i < used ? &queues[size_t(i)] : nullptr; }
    Vst::IParamValueQueue* PLUGIN_API addParameterData(const Vst::ParamID& id, int32& index) override
    {
        for (index = 0; index < used; ++index)
            if (queues[size_t(index)].id == id) return &queues[size_t(index)];
        if (used == int32(queues.size())) return nullptr;
        queues[size_t(used)] = Queue {};
        queues[size_t(used)].id = id;
        return &queues[size_t(used++)];
    }
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override { return answer<Vst::IParameterChanges>(this, iid, obj); }
    ZARVO_NO_REFCOUNT
};

struct Module
{
    void* handle = dlopen(ZARVO_VST3_BUNDLE "/Contents/x86_64-linux/Zarvo Wave.so", RTLD_NOW | RTLD_LOCAL);
    IPluginFactory* factory = nullptr;

    Module()
    {
        if (handle == nullptr) return;
        if (auto entry = reinterpret_cast<bool (*)(void*)>(dlsym(handle, "ModuleEntry"))) entry(handle);
        if (auto get = reinterpret_cast<IPluginFactory* (*)()>(dlsym(handle, "GetPluginFactory"))) factory = get();
    }
    ~Module()
    {
        if (factory != nullptr) factory->release();
        if (auto exit = reinterpret_cast<bool (*)()>(dlsym(handle, "ModuleExit"))) exit();
        // The library stays loaded: JUCE's message thread may still be winding down.
    }
};

Module& module()
{
    static Module m;
    return m;
}

// One plug-in instance, set up as a host does.
struct Instance
{
    HostApp host;
    Handler handler;
    Vst::IComponent* component = nullptr;
    Vst::IEditController* controller = nullptr;
    Vst::IAudioProcessor* processor = nullptr;
    Vst::ParamID programId = Vst::kNoParamId;
    std::map<std::string, Vst::ParamID> ids;   // by host name, e.g. "FILTER Cutoff"

    Instance()
    {
        IPluginFactory* factory = module().factory;
        if (factory == nullptr) return;
        for (int32 i = 0; i < factory->countClasses(); ++i)
        {
            PClassInfo info;
            if (factory->getClassInfo(i, &info) == kResultOk && std::strcmp(info.category, kVstAudioEffectClass) == 0)
                factory->createInstance(info.cid, Vst::IComponent::iid, reinterpret_cast<void**>(&component));
        }
        if (component == nullptr) return;
        component->initialize(&host);
        TUID controllerId;
        component->getControllerClassId(controllerId);
        factory->createInstance(controllerId, Vst::IEditController::iid, reinterpret_cast<void**>(&controller));
        if (controller == nullptr) return;
        controller->initialize(&host);
        controller->setComponentHandler(&handler);

        Vst::IConnectionPoint *componentPoint = nullptr, *controllerPoint = nullptr;
        component->queryInterface(Vst::IConnectionPoint::iid, reinterpret_cast<void**>(&componentPoint));
        controller->queryInterface(Vst::IConnectionPoint::iid, reinterpret_cast<void**>(&controllerPoint));
        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            componentPoint->connect(controllerPoint);
            controllerPoint->connect(componentPoint);
        }
        component->queryInterface(Vst::IAudioProcessor::iid, reinterpret_cast<void**>(&processor));

        for (int32 i = 0; i < controller->getParameterCount(); ++i)
        {
            Vst::ParameterInfo info;
            controller->getParameterInfo(i, info);
            if ((info.flags & Vst::ParameterInfo::kIsProgramChange) != 0)
                programId = info.id;
            else
                ids[juce::String(juce::CharPointer_UTF16(reinterpret_cast<const juce::CharPointer_UTF16::CharType*>(info.title))).toStdString()] = info.id;
        }
    }

    bool ready() const { return processor != nullptr && programId != Vst::kNoParamId && ids.size() >= 64; }

    void selectProgram(int index, int count) { controller->setParamNormalized(programId, double(index) / double(count - 1)); }

    Stream saveState()
    {
        Stream s;
        component->getState(&s);
        return s;
    }

    void restoreState(Stream& s)
    {
        s.seek(0, IBStream::kIBSeekSet, nullptr);
        component->setState(&s);
        s.seek(0, IBStream::kIBSeekSet, nullptr);
        controller->setComponentState(&s);
    }

    // Processes one silent block and returns the plug-in's output parameter changes.
    Changes processBlock()
    {
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, 256, 48000.0 };
        processor->setupProcessing(setup);
        component->activateBus(Vst::kAudio, Vst::kOutput, 0, true);
        component->setActive(true);
        processor->setProcessing(true);

        std::vector<float> left(256), right(256);
        float* channels[] = { left.data(), right.data() };
        Vst::AudioBusBuffers out;
        out.numChannels = 2;
        out.channelBuffers32 = channels;
        Changes in, changesOut;
        Vst::ProcessData data;
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = 256;
        data.numOutputs = 1;
        data.outputs = &out;
        data.inputParameterChanges = &in;
        data.outputParameterChanges = &changesOut;
        processor->process(data);

        processor->setProcessing(false);
        component->setActive(false);
        return changesOut;
    }

    ~Instance()
    {
        if (controller != nullptr) { controller->terminate(); controller->release(); }
        if (processor != nullptr) processor->release();
        if (component != nullptr) { component->terminate(); component->release(); }
    }
};

constexpr int kPrograms = 35;
constexpr int kWavePluck = 17;

// Edits a musician makes after choosing a program; all differ from Wave Pluck's values.
const std::map<std::string, double> kEdits {
    { "FILTER Cutoff", 0.8 }, { "VOICE Volume", 0.6 }, { "FX Chorus", 0.0 }, { "FX Reverb", 0.0 }, { "OSC A Table", 5.0 / 7.0 },
};
} // namespace

TEST(Vst3Session, ProgramThenEditsSurviveReopening)
{
    Stream state;
    {
        Instance first;
        ASSERT_TRUE(first.ready());
        first.selectProgram(kWavePluck, kPrograms);
        for (const auto& [name, value] : kEdits)
            first.controller->setParamNormalized(first.ids.at(name), value);
        first.processBlock();
        state = first.saveState();
    }

    // What the session holds, as a host sees it after a plain restore.
    Instance reference;
    ASSERT_TRUE(reference.ready());
    reference.restoreState(state);
    std::map<Vst::ParamID, double> saved;
    for (const auto& [name, id] : reference.ids)
        saved[id] = reference.controller->getParamNormalized(id);
    for (const auto& [name, value] : kEdits)
        ASSERT_NEAR(saved.at(reference.ids.at(name)), value, 1e-6) << name;

    // Reopening: the host selects the saved program, then restores the state.
    Instance second;
    ASSERT_TRUE(second.ready());
    second.selectProgram(kWavePluck, kPrograms);
    second.restoreState(state);
    Changes reported = second.processBlock();

    // Whatever the plug-in reports back must be the restored values, or the
    // host takes the program's values for edits and plays those.
    for (int32 i = 0; i < reported.used; ++i)
    {
        const Queue& q = reported.queues[size_t(i)];
        if (q.id == second.programId || q.points.empty()) continue;
        EXPECT_NEAR(q.points.back().second, saved.at(q.id), 1e-6) << "parameter " << q.id;
    }
    for (const auto& [name, id] : second.ids)
        EXPECT_NEAR(second.controller->getParamNormalized(id), saved.at(id), 1e-6) << name;
    EXPECT_EQ(second.saveState().bytes, reference.saveState().bytes);
}

TEST(Vst3Session, HostLearnsAProgramsValues)
{
    Instance plugin;
    ASSERT_TRUE(plugin.ready());
    const Vst::ParamID cutoff = plugin.ids.at("FILTER Cutoff");
    const double before = plugin.controller->getParamNormalized(cutoff);
    plugin.selectProgram(kWavePluck, kPrograms);   // 900 Hz against the default 6000 Hz

    // The value may reach the host as an edit from the plug-in's message
    // thread or as an output change of a process call; it must arrive.
    std::optional<double> learnt;
    for (int i = 0; i < 200 && !learnt; ++i)
    {
        const Changes reported = plugin.processBlock();
        for (int32 q = 0; q < reported.used; ++q)
            if (reported.queues[size_t(q)].id == cutoff && !reported.queues[size_t(q)].points.empty())
                learnt = reported.queues[size_t(q)].points.back().second;
        if (!learnt)
            learnt = plugin.handler.lastEdit(cutoff);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(learnt.has_value());
    EXPECT_LT(*learnt, before);
}

// A host may choose a program and then restore a state after any delay
// (Ardour on session load). The restored values must win at every delay,
// also one that meets the plug-in while it tells the host of the program;
// without a restore, the program's values must reach the host.
TEST(Vst3Session, ProgramThenRestoreAtAnyDelay)
{
    Stream state;
    std::map<Vst::ParamID, double> saved;
    {
        Instance first;
        ASSERT_TRUE(first.ready());
        for (const auto& [name, value] : kEdits)
            first.controller->setParamNormalized(first.ids.at(name), value);
        first.processBlock();
        state = first.saveState();
        for (const auto& [name, id] : first.ids)
            saved[id] = first.controller->getParamNormalized(id);
    }

    // Around 200 ms the restore meets the announcement of the program.
    for (const int delayUs : { 0, 500, 5000, 50000, 195000, 199000, 200000, 201000, 205000, 250000 })
    {
        SCOPED_TRACE("restored " + std::to_string(delayUs) + " us after the program");
        Instance plugin;
        ASSERT_TRUE(plugin.ready());
        const Vst::ParamID cutoff = plugin.ids.at("FILTER Cutoff");
        const double before = plugin.controller->getParamNormalized(cutoff);
        plugin.selectProgram(kWavePluck, kPrograms);   // 900 Hz against the default 6000 Hz
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
        plugin.restoreState(state);
        const size_t editsBeforeRestoreEnded = plugin.handler.editCount();

        // Everything the plug-in tells the host after the restore, as output
        // changes or edits from its message thread, is the state's.
        for (int block = 0; block < 10; ++block)
        {
            const Changes reported = plugin.processBlock();
            for (int32 i = 0; i < reported.used; ++i)
            {
                const Queue& q = reported.queues[size_t(i)];
                if (q.id != plugin.programId && !q.points.empty())
                    EXPECT_NEAR(q.points.back().second, saved.at(q.id), 1e-6) << "output change of " << q.id;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        {
            const std::lock_guard<std::mutex> guard(plugin.handler.lock);
            for (size_t e = editsBeforeRestoreEnded; e < plugin.handler.history.size(); ++e)
                EXPECT_NEAR(plugin.handler.history[e].second, saved.at(plugin.handler.history[e].first), 1e-6)
                    << "edit of " << plugin.handler.history[e].first << " after the restore";
        }
        for (const auto& [name, id] : plugin.ids)
            EXPECT_NEAR(plugin.controller->getParamNormalized(id), saved.at(id), 1e-6) << name;

        // Without a restore, the host learns the program's values, and a
        // host that asks for the state at once has learnt them by then
        // (pluginval reads the values right after the state).
        if (delayUs == 0)
        {
            Instance other;
            ASSERT_TRUE(other.ready());
            other.selectProgram(kWavePluck, kPrograms);
            other.saveState();
            const std::optional<double> learnt = other.handler.lastEdit(cutoff);
            ASSERT_TRUE(learnt.has_value()) << "not told by the time the state was saved";
            EXPECT_LT(*learnt, before);
        }
    }
}
