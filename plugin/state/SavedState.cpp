#include "SavedState.h"

namespace SavedState
{
    namespace
    {
        float currentValue (const juce::RangedAudioParameter& parameter)
        {
            return parameter.convertFrom0to1 (parameter.getValue());
        }

        void apply (juce::AudioProcessorValueTreeState& parameters, const juce::XmlElement& document)
        {
            auto newState = juce::ValueTree::fromXml (document);

            // A value that is no finite number (a "nan" or "inf" in the text) would pass
            // through the parameter as it stands and silence every voice with NaNs; it
            // is treated like a value the document leaves out.
            for (auto child : newState)
            {
                if (auto* parameter = parameters.getParameter (child.getProperty ("id").toString()))
                    if (child.hasProperty ("value") && ! std::isfinite ((double) child.getProperty ("value")))
                        child.setProperty ("value", currentValue (*parameter), nullptr);
            }

            // A document may name only some parameters. The others keep their current
            // values: the parameter tree would reset them to their defaults, so they
            // are added to the end of the document as they are now.
            for (auto* parameter : parameters.processor.getParameters())
            {
                if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                {
                    const auto id = ranged->getParameterID();

                    if (! newState.getChildWithProperty ("id", id).isValid())
                        newState.appendChild ({ "PARAM", { { "id", id }, { "value", currentValue (*ranged) } } }, nullptr);
                }
            }

            parameters.replaceState (newState);
        }
    }

    void write (juce::AudioProcessorValueTreeState& parameters, juce::MemoryBlock& destination)
    {
        destination.reset();

        if (auto xml = parameters.copyState().createXml())
            juce::AudioProcessor::copyXmlToBinary (*xml, destination);
    }

    StateReader::Problem load (juce::AudioProcessorValueTreeState& parameters, const void* data, size_t sizeInBytes)
    {
        auto state = StateReader::read (data, sizeInBytes);

        if (state.document != nullptr)
            apply (parameters, *state.document);

        return state.problem;
    }
}
