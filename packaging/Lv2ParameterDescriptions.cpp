// Rewrites the parameter descriptions in the LV2 bundle's dsp.ttl after the
// framework has generated it, from the plug-in's own parameters:
//  - a choice is described by the values that select its items (0, 1, 2) as
//    integer steps; the framework writes them as normalised values (0, 0.5, 1)
//    against a plain range, so a host would offer "Square" at a value that
//    selects "Saw";
//  - a parameter with a unit says so (Hz, seconds, dB, semitones), and one with
//    a skewed range asks for a logarithmic scale, so that a host's generic
//    controls read like the editor's knobs.
//
//   qelvane-lv2-describe path/to/qelvane.lv2/dsp.ttl
#include "PluginProcessor.h"

#include <iostream>

namespace
{
    juce::String number (float value)
    {
        if (value == std::round (value))
            return juce::String ((int) value);

        return juce::String (value, 6).trimCharactersAtEnd ("0");
    }

    juce::String unitFor (const juce::String& label)
    {
        if (label == "Hz") return "units:hz";
        if (label == "s")  return "units:s";
        if (label == "dB") return "units:db";
        if (label == "st") return "units:semitone12TET";
        return {};
    }

    juce::String describe (const juce::RangedAudioParameter& parameter)
    {
        const auto& range = parameter.getNormalisableRange();
        juce::StringArray lines {
            "plug:" + parameter.getParameterID(),
            "\ta lv2:Parameter ;",
            "\trdfs:label \"" + parameter.getName (1024) + "\" ;",
            "\trdfs:range atom:Float ;",
            "\tlv2:default " + number (range.snapToLegalValue (range.convertFrom0to1 (parameter.getDefaultValue()))) + " ;",
            "\tlv2:minimum " + number (range.start) + " ;",
            "\tlv2:maximum " + number (range.end) + " ;",
        };

        if (auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (&parameter))
        {
            lines.add ("\tlv2:portProperty lv2:integer , lv2:enumeration ;");
            juce::StringArray points;
            for (int i = 0; i < choice->choices.size(); ++i)
                points.add ("[\n\t\trdfs:label \"" + choice->choices[i] + "\" ;\n\t\trdf:value " + juce::String (i) + " ;\n\t]");
            lines.add ("\tlv2:scalePoint " + points.joinIntoString (" , ") + " ;");
        }
        else
        {
            if (const auto unit = unitFor (parameter.getLabel()); unit.isNotEmpty())
                lines.add ("\tunits:unit " + unit + " ;");

            if (range.skew != 1.0f)
                lines.add ("\tlv2:portProperty pprop:logarithmic ;");
        }

        // Turtle ends a subject's description with a full stop instead of the last semicolon.
        auto& last = lines.getReference (lines.size() - 1);
        last = last.dropLastCharacters (1) + ".";
        return lines.joinIntoString ("\n") + "\n";
    }
}

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::cerr << "usage: qelvane-lv2-describe dsp.ttl" << std::endl;
        return 2;
    }

    const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    auto text = file.loadFileAsString();

    QelvaneAudioProcessor processor;
    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr)
            continue;

        // Each description runs from its subject to the blank line after it.
        const auto start = text.indexOf ("\nplug:" + ranged->getParameterID() + "\n");
        const auto end = text.indexOf (start + 1, "\n\n");
        if (start < 0 || end < 0)
        {
            std::cerr << "qelvane-lv2-describe: no description of " << ranged->getParameterID() << " in " << argv[1] << std::endl;
            return 1;
        }

        text = text.replaceSection (start + 1, end + 1 - (start + 1), describe (*ranged));
    }

    if (! file.replaceWithText (text, false, false, "\n"))
    {
        std::cerr << "qelvane-lv2-describe: cannot write " << argv[1] << std::endl;
        return 1;
    }

    return 0;
}
