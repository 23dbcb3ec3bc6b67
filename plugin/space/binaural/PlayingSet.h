#pragma once

#include "BinauralOutputStage.h"
#include "FractionalDelayLine.h"
#include "HrirSet.h"
#include "PartitionedConvolution.h"
#include "SpeakerFilters.h"
#include "SphereTriangulation.h"
#include "space/PlaceGlide.h"

#include <array>
#include <memory>
#include <vector>

/** A set of head responses as the binaural stage plays it: the set, what
    each voice keeps between chunks while the set plays, and the speakers
    a room's reflections reach the ears from, heard through it. */
struct BinauralOutputStage::Loaded
{
    struct Voice
    {
        // Both ears' input to the filters, and the spectra of its blocks.
        PartitionedConvolution::Input input;

        // The voice's filter, [ear][partition], as it stands at the start of the
        // block, and its change over the block: decided once in each block, the
        // first time any of it is filtered, so that a host's block ending inside
        // it changes nothing. The first partition, which carries nearly all of
        // the sound, glides over a few blocks at a time; in the second
        // of them, one of the later ones changes too (`changedLater`), in turn;
        // on a jump, all of them change over one block.
        std::vector<PartitionedConvolution::Spectrum> filter, change;
        int nextToMix = 1, changedLater = 0, glideBlocksLeft = 0;
        bool changePlanned = false, jumped = false;

        // The voice's sound, weighted by its depth, for the ears' delays.
        FractionalDelayLine line;

        // Where the voice is heard from: it follows the voice, and glides where it jumps.
        PlaceGlide place;

        // The corners and weights of the voice's direction, its share of the
        // direction against the centre, and each ear's delay, at its latest
        // chunk; and what the filter's first partition is for, once it has
        // glided there.
        SphereTriangulation::Weights weights, filterWeights;
        float share = 1.0f, filterShare = 1.0f;

        // The direction at the latest chunk and at the end of the block before,
        // and how far it moved over that block.
        HrirSet::Direction direction, blockDirection, blockStep;
        std::array<float, 2> delays {};

        bool known = false;
        bool inBlock = false;     // has sound in the block not yet filtered
        bool newInBlock = false;  // started afresh in this block, its filter whole
    };

    Loaded (std::unique_ptr<HrirSet> s, int numVoicesToKeep) : set (std::move (s)), speakers (*set)
    {
        numPartitions = set->getNumPartitions();

        voices.resize ((size_t) numVoicesToKeep);
        for (auto& v : voices)
        {
            v.input.setNumPartitions (numPartitions);
            v.filter.resize (2 * (size_t) numPartitions);
            v.change.resize (2 * (size_t) numPartitions);
            v.line.setMaximumDelay (set->getMaxDelay(), PartitionedConvolution::blockSize);
            v.place.prepare (set->getSampleRate());
        }
    }

    std::unique_ptr<HrirSet> set;
    std::vector<Voice> voices;
    SpeakerFilters speakers;      // the ears' speakers of a room's reflections, heard through the set
    int numPartitions = 0;
};
