-- Opens the session, sets "waveform" to Square and "gain" to -20 dB through the
-- host's own controls, and saves it. QELVANE_SESSION_DIR, QELVANE_PLUGIN_FORMAT.
local dir = os.getenv ("QELVANE_SESSION_DIR")
local format = os.getenv ("QELVANE_PLUGIN_FORMAT")

AudioEngine:set_backend ("None (Dummy)", "", "")
assert (load_session (dir, "qelvane"), "cannot open the session")

local insert = Session:route_by_name ("qelvane"):to_track ():nth_plugin (0)
local automatable = insert:to_automatable ()

-- The host's control for a parameter, found by its name: an LV2 plug-in's
-- parameters are properties named after their URI, a VST3 plug-in's carry its names.
local function control (name)
	for p in automatable:all_automatable_params ():iter () do
		local c = automatable:automation_control (p, false)
		if c and (c:name () == name or c:name () == "property-urn:qelvane:qelvane:" .. name) then
			return c
		end
	end
	return nil
end

-- LV2 controls take the parameters' own values; VST3 ones values from 0 to 1.
local settings = format == "LV2" and { waveform = 1, gain = -20 }
                                  or { Waveform = 0.5, Output = 16 / 36 }
for name, value in pairs (settings) do
	local c = assert (control (name), "no control " .. name)
	c:set_value (value, PBD.GroupControlDisposition.NoGroup)
end

-- Let the values reach the plug-in before its state is saved.
ARDOUR.LuaAPI.usleep (300000)
Session:save_state ("", false, false, false, false, false)
close_session ()
print ("set")
