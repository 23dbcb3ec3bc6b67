-- Opens the session in a new process and prints what the host's controls show
-- for the two parameters that were set. QELVANE_SESSION_DIR.
AudioEngine:set_backend ("None (Dummy)", "", "")
assert (load_session (os.getenv ("QELVANE_SESSION_DIR"), "qelvane"), "cannot open the session")
ARDOUR.LuaAPI.usleep (300000)

local automatable = Session:route_by_name ("qelvane"):to_track ():nth_plugin (0):to_automatable ()
for p in automatable:all_automatable_params ():iter () do
	local c = automatable:automation_control (p, false)
	if c then print ("control", c:name (), c:get_value ()) end
end
close_session ()
