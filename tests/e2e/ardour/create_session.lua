-- Creates a session with one MIDI track whose instrument is qelvane, and a
-- region of chords on it. Settings come from the environment:
-- QELVANE_SESSION_DIR, QELVANE_PLUGIN_FORMAT ("LV2" or "VST3").
local dir = os.getenv ("QELVANE_SESSION_DIR")
local format = os.getenv ("QELVANE_PLUGIN_FORMAT")

AudioEngine:set_backend ("None (Dummy)", "", "")
assert (create_session (dir, "qelvane", 48000), "cannot create the session")

local info = nil
for p in ARDOUR.LuaAPI.list_plugins ():iter () do
	if p.name == "qelvane" and ((format == "LV2" and p.type == ARDOUR.PluginType.LV2)
	                         or (format == "VST3" and p.type == ARDOUR.PluginType.VST3)) then
		info = p
	end
end
assert (info, "Ardour does not list qelvane as " .. format)

local tracks = Session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
                                       ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2),
                                       true, info, nil, nil, 1, "qelvane",
                                       ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
local track = tracks:front ()
assert (not track:nth_plugin (0):isnil (), "the track has no instrument")

-- No MIDI import here: an empty MIDI region comes from bouncing the silent
-- track's MIDI (before its instrument), and the notes go into its model.
local region = track:bounce_range (0, 4 * 48000, ARDOUR.InterThreadInfo (), track:nth_plugin (0), false, "chords", false)
local playlist = track:playlist ()

-- Added under this command's name, the region sets the session's range, which export needs.
Session:begin_reversible_command ("create region")
playlist:to_stateful ():clear_changes ()
playlist:add_region (region, Temporal.timepos_t (0), 1, false)
Session:add_stateful_diff_command (playlist:to_statefuldestructible ())
Session:commit_reversible_command (nil)

-- At 120 beats per minute: a C major chord from 0 s to 1 s, D minor from 1.5 s to 2.5 s.
local model = region:to_midiregion ():midi_source (0):model ()
local notes = model:new_note_diff_command ("chords")
for _, n in ipairs ({ 60, 64, 67 }) do
	notes:add (ARDOUR.LuaAPI.new_noteptr (1, Temporal.Beats (0, 0), Temporal.Beats (2, 0), n, 100))
end
for _, n in ipairs ({ 62, 65, 69 }) do
	notes:add (ARDOUR.LuaAPI.new_noteptr (1, Temporal.Beats (3, 0), Temporal.Beats (2, 0), n, 90))
end
model:apply_command (Session, notes)

local range = Session:locations ():session_range_location ()
assert (range and range:_end ():samples () >= 4 * 48000, "no session range")

Session:save_state ("", false, false, false, false, false)
close_session ()
print ("created")
