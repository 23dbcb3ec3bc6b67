// The standalone's settings file is checked before the framework parses it:
// what would hang or crash the framework's parser, and what is no regular
// file, is moved aside (never deleted) and the app starts with its defaults.
#include "PluginProcessor.h"
#include "app/SettingsFileCheck.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
    // Each test gets a fresh temporary folder; the settings file and the place damaged files are
    // moved to have fixed names inside it.
    class SettingsFileCheckFixture : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            folder = juce::File::createTempFile ("qelvane-settings");
            ASSERT_TRUE (folder.createDirectory());
        }

        void TearDown() override { folder.deleteRecursively(); }

        juce::File settings() const { return folder.getChildFile ("qelvane.settings"); }

        /** Writes the bytes as they are, an empty file included. */
        void writeSettings (const std::string& content) const
        {
            // A FileOutputStream opened on an existing file appends, so the position is reset and
            // the file truncated to leave exactly the given bytes, zero of them for an empty
            // string.
            juce::FileOutputStream stream (settings());
            ASSERT_TRUE (stream.openedOk());
            stream.setPosition (0);
            stream.truncate();
            stream.write (content.data(), content.size());
        }
        // The name the check is expected to move a damaged file to, as its message says.
        juce::File aside() const { return folder.getChildFile ("qelvane.settings.damaged"); }

        // Well-formed but deep: nested (2) is "<a><a></a></a>".
        static std::string nested (int levels)
        {
            std::string text;
            for (int i = 0; i < levels; ++i) text += "<a>";
            for (int i = 0; i < levels; ++i) text += "</a>";
            return text;
        }

        juce::File folder;
    };

    /** A settings file, well-formed, whose remembered state is the given text. */
    std::string withState (const std::string& filterState)
    {
        // The number before the dot in the value is the length the check reads, as the negative
        // and four-gigabyte cases below show.
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n  <VALUE name=\"filterState\" val=\""
               + filterState + "\"/>\n</PROPERTIES>\n";
    }

    // A file as the framework writes it, with a VALUE that holds a child element instead of a val
    // attribute.
    const std::string writtenByTheFramework = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n"
                                              "  <VALUE name=\"audioSetup\">\n    <DEVICESETUP deviceType=\"JACK\"/>\n  </VALUE>\n"
                                              "  <VALUE name=\"windowX\" val=\"300\"/>\n</PROPERTIES>\n";
}

TEST_F (SettingsFileCheckFixture, DamagedFilesAreMovedAsideWithTheirContent)
{
    struct Case { const char* name; std::string content; const char* reason; };
    const Case cases[] = {
        { "a processing instruction that loops the framework's parser", "<PROPERTIES><?pi?>x</PROPERTIES>", "could have written" },
        { "30,000 nested elements",     nested (30000),                                  "nested too deeply" },
        { "an empty file",              "",                                              "could have written" },
        { "a file cut short",           writtenByTheFramework.substr (0, 90),            "could have written" },
        { "binary junk",                std::string ("\x00\xff\x13\x88<\x01", 6),        "could have written" },
        { "a document type",            "<!DOCTYPE p [<!ENTITY a \"b\">]><PROPERTIES/>", "could have written" },
        { "more than a megabyte",       "<PROPERTIES>" + std::string (1 << 20, ' ') + "</PROPERTIES>", "larger than 1 MiB" },
        { "a state of negative length", withState ("-1.AAAA"),                          "of a length no state has" },
        { "a state of four gigabytes",  withState ("4000000000.AAAA"),                  "of a length no state has" },
        { "a state that is no state",   withState ("4.AAAAAA"),                          "holds a saved state that" },
    };

    for (const auto& c : cases)
    {
        // Failures in this loop are labelled with the case's name.
        SCOPED_TRACE (c.name);
        writeSettings (c.content);

        const auto outcome = SettingsFileCheck::check (settings());
        EXPECT_TRUE (outcome.canStart);
        EXPECT_TRUE (outcome.message.contains (c.reason)) << outcome.message;
        EXPECT_TRUE (outcome.message.contains ("moved to qelvane.settings.damaged")) << outcome.message;
        // Each message is expected to fit on one line.
        EXPECT_FALSE (outcome.message.containsChar ('\n'));
        EXPECT_TRUE (outcome.headline.isNotEmpty());

        EXPECT_FALSE (settings().exists());
        juce::MemoryBlock kept;
        ASSERT_TRUE (aside().loadFileAsData (kept));
        // What was moved aside is byte for byte what was written, so the user's file is never
        // lost.
        EXPECT_EQ (std::string (static_cast<const char*> (kept.getData()), kept.getSize()), c.content);

        // Clears the place so the next case's file is moved to the same name rather than meeting
        // an earlier one.
        ASSERT_TRUE (aside().deleteFile());
    }
}

TEST_F (SettingsFileCheckFixture, WhatIsNoRegularFileIsMovedAsideUnread)
{
    // A named pipe with no writer would block a reader for ever.
    ASSERT_EQ (mkfifo (settings().getFullPathName().toRawUTF8(), 0600), 0);
    // The check has to classify the pipe without reading it, or this call would never return.
    auto outcome = SettingsFileCheck::check (settings());
    EXPECT_TRUE (outcome.message.contains ("not a regular file")) << outcome.message;
    EXPECT_FALSE (settings().exists());
    EXPECT_TRUE (aside().exists());
    ASSERT_TRUE (aside().deleteFile());

    // A folder at the settings path is moved aside whole, and stays a folder there.
    ASSERT_TRUE (settings().createDirectory());
    outcome = SettingsFileCheck::check (settings());
    EXPECT_TRUE (outcome.message.contains ("is a folder")) << outcome.message;
    EXPECT_FALSE (settings().exists());
    EXPECT_TRUE (aside().isDirectory());
}

TEST_F (SettingsFileCheckFixture, ASoundFileOrNoneIsLeftAlone)
{
    // No settings file at all gives an empty message.
    EXPECT_TRUE (SettingsFileCheck::check (settings()).message.isEmpty()) << "a first start has none";

    // The framework's own file, and one that remembers a state as the app saves it.
    QelvaneAudioProcessor processor;
    juce::MemoryBlock state;
    processor.getStateInformation (state);

    // The second file holds a state exactly as the processor saves it, encoded the way the app
    // stores it.
    for (const auto& sound : { writtenByTheFramework, withState (state.toBase64Encoding().toStdString()) })
    {
        writeSettings (sound);
        const auto outcome = SettingsFileCheck::check (settings());
        EXPECT_TRUE (outcome.message.isEmpty()) << outcome.message;
        EXPECT_TRUE (outcome.canStart);
        // A sound file is left untouched, byte for byte.
        EXPECT_EQ (settings().loadFileAsString(), juce::String (sound));
        EXPECT_FALSE (aside().exists());
    }
}

TEST_F (SettingsFileCheckFixture, AnEarlierDamagedFileIsKept)
{
    ASSERT_TRUE (aside().replaceWithText ("the first"));
    ASSERT_TRUE (settings().replaceWithText ("the second"));

    // The place for damaged files is already taken, so the new damaged file has to go elsewhere.
    const auto outcome = SettingsFileCheck::check (settings());

    EXPECT_EQ (aside().loadFileAsString(), "the first");
    // The folder still holds two files: the earlier one and the new damaged one under another
    // name, since the settings file itself is gone.
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false).size(), 2);
    EXPECT_FALSE (settings().exists());
    EXPECT_FALSE (outcome.message.contains ("moved to qelvane.settings.damaged")) << outcome.message;
}

TEST (SettingsFile, IsWhereTheFrameworkKeepsTheStandalonesSettings)
{
    // The standalone's settings are expected in .config of the user's home folder.
    EXPECT_EQ (SettingsFileCheck::settingsFile(),
               juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config/qelvane.settings"));
}
