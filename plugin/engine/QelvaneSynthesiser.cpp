#include "QelvaneSynthesiser.h"
#include "SynthVoice.h"

#include <array>

namespace
{
    // The framework's default splitting of a block, which the instrument keeps:
    // a sub-block shorter than this is not split off, except before the first event.
    constexpr int minimumSubBlockLength = 32;

    /** The host's messages and the extra ones, taken in time order. */
    class MergedMessages
    {
    public:
        MergedMessages (const juce::MidiBuffer& hostMidi, int startSample,
                        const QelvaneSynthesiser::TimedMessage* extra, int numExtra)
            : host (hostMidi.findNextSamplePosition (startSample)), hostEnd (hostMidi.cend()),
              next (extra), end (extra + numExtra)
        {
            skipSystemMessages();
        }

        bool isEmpty() const noexcept { return host == hostEnd && next == end; }

        int nextPosition() const noexcept
        {
            return hostComesFirst() ? (*host).samplePosition : next->samplePosition;
        }

        juce::MidiMessage takeNext()
        {
            if (hostComesFirst())
            {
                const auto event = *host;
                ++host;
                skipSystemMessages();
                return { event.data, event.numBytes, (double) event.samplePosition };
            }

            return (next++)->message;
        }

    private:
        bool hostComesFirst() const noexcept
        {
            return host != hostEnd && (next == end || (*host).samplePosition <= next->samplePosition);
        }

        void skipSystemMessages() noexcept
        {
            while (host != hostEnd && ((*host).numBytes > 3 || (*host).data[0] >= 0xf0))
                ++host;
        }

        juce::MidiBufferIterator host, hostEnd;
        const QelvaneSynthesiser::TimedMessage* next;
        const QelvaneSynthesiser::TimedMessage* end;
    };
}

//==============================================================================
void QelvaneSynthesiser::renderNextBlock (juce::AudioBuffer<float>& outputAudio, const juce::MidiBuffer& hostMidi,
                                          const TimedMessage* extraMessages, int numExtraMessages,
                                          int startSample, int numSamples)
{
    // The framework's block splitting, over both sources of messages. One
    // difference: a message placed beyond the block is handled once, not twice.
    const auto hasChannels = outputAudio.getNumChannels() > 0;
    MergedMessages messages (hostMidi, startSample, extraMessages, numExtraMessages);
    bool firstEvent = true;

    const juce::ScopedLock sl (lock);

    while (numSamples > 0)
    {
        if (messages.isEmpty())
        {
            if (hasChannels)
                renderVoices (outputAudio, startSample, numSamples);

            return;
        }

        const auto samplesToNextMessage = messages.nextPosition() - startSample;

        if (samplesToNextMessage >= numSamples)
        {
            if (hasChannels)
                renderVoices (outputAudio, startSample, numSamples);

            break;
        }

        if (samplesToNextMessage < (firstEvent ? 1 : minimumSubBlockLength))
        {
            handleMidiEvent (messages.takeNext());
            continue;
        }

        firstEvent = false;

        if (hasChannels)
            renderVoices (outputAudio, startSample, samplesToNextMessage);

        handleMidiEvent (messages.takeNext());
        startSample += samplesToNextMessage;
        numSamples -= samplesToNextMessage;
    }

    while (! messages.isEmpty())
        handleMidiEvent (messages.takeNext());
}

void QelvaneSynthesiser::setCurrentPlaybackSampleRate (double newRate)
{
    juce::Synthesiser::setCurrentPlaybackSampleRate (newRate);
    voiceRenderer.prepare (newRate, voices.size());
}

void QelvaneSynthesiser::renderVoices (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    std::array<SynthVoice*, VoiceRenderer::maxRenderedTogether> ours {};
    int numOurs = 0;

    for (auto* voice : voices)
    {
        auto* synthVoice = dynamic_cast<SynthVoice*> (voice);

        if (synthVoice == nullptr)
        {
            voice->renderNextBlock (buffer, startSample, numSamples);
            continue;
        }

        ours[(size_t) numOurs++] = synthVoice;

        if (numOurs == (int) ours.size())
        {
            voiceRenderer.render (ours.data(), numOurs, buffer, startSample, numSamples);
            numOurs = 0;
        }
    }

    voiceRenderer.render (ours.data(), numOurs, buffer, startSample, numSamples);
}

//==============================================================================
juce::SynthesiserVoice* QelvaneSynthesiser::findVoiceToSteal (juce::SynthesiserSound* soundToPlay,
                                                              int midiChannel, int midiNoteNumber) const
{
    if (voices.size() > maxVoices)
        return juce::Synthesiser::findVoiceToSteal (soundToPlay, midiChannel, midiNoteNumber);

    // The framework's rules, step for step: reuse the oldest notes first, and
    // protect the lowest and the highest sounding notes (sustained or not), but
    // not notes that have been released. Only the list lives on the stack.
    juce::SynthesiserVoice* low = nullptr;
    juce::SynthesiserVoice* top = nullptr;

    std::array<juce::SynthesiserVoice*, maxVoices> usable {};
    size_t numUsable = 0;

    const auto startedEarlier = [] (const juce::SynthesiserVoice* a, const juce::SynthesiserVoice* b) noexcept
    {
        return a->wasStartedBefore (*b);
    };

    for (auto* voice : voices)
    {
        if (! voice->canPlaySound (soundToPlay))
            continue;

        // Sorted after every addition, as the framework does, so that voices
        // started at the same moment come out in the same order.
        usable[numUsable++] = voice;
        std::sort (usable.begin(), usable.begin() + (std::ptrdiff_t) numUsable, startedEarlier);

        if (! voice->isPlayingButReleased())
        {
            const auto note = voice->getCurrentlyPlayingNote();

            if (low == nullptr || note < low->getCurrentlyPlayingNote())
                low = voice;

            if (top == nullptr || note > top->getCurrentlyPlayingNote())
                top = voice;
        }
    }

    // With one note protected, the lowest keeps the protection.
    if (top == low)
        top = nullptr;

    // The oldest usable voice that passes a test.
    const auto oldestWhere = [&] (auto&& test) -> juce::SynthesiserVoice*
    {
        for (size_t i = 0; i < numUsable; ++i)
            if (test (usable[i]))
                return usable[i];

        return nullptr;
    };

    const auto unprotected = [&] (const juce::SynthesiserVoice* voice) { return voice != low && voice != top; };

    if (auto* samePitch = oldestWhere ([&] (auto* v) { return v->getCurrentlyPlayingNote() == midiNoteNumber; }))
        return samePitch;

    if (auto* released = oldestWhere ([&] (auto* v) { return unprotected (v) && v->isPlayingButReleased(); }))
        return released;

    if (auto* noKeyDown = oldestWhere ([&] (auto* v) { return unprotected (v) && ! v->isKeyDown(); }))
        return noKeyDown;

    if (auto* oldest = oldestWhere (unprotected))
        return oldest;

    return top != nullptr ? top : low;
}
