-- The Ardour check's session script, run by ardour7-lua (see run.sh, which sets everything up).
--
--   check.lua create              a session with Velmora on a stereo track between the check's
--                                 source and sink, distinct values set and sent to the unit, an
--                                 Ardour preset of other values, and one snapshot per lane mode
--   check.lua reopen SNAPSHOT untouched|edit|preset
--
-- Settings come from the environment: VELMORA_FORMAT (VST3 or LXVST), VELMORA_PLUGIN_DIR,
-- VELMORA_SESSION_DIR, VELMORA_UNIT (its address), VELMORA_UNIT_LOG, VELMORA_INSPECT.
-- Every finding is a line "velmora: FAIL ..."; the last line of a run that got to its end is
-- "velmora: done". run.sh reads them, and gdb's lines, and decides.

local phase, snapshot, kind = arg[1], arg[2], arg[3]

local function say (...)
	local parts = {}
	for _, v in ipairs ({ ... }) do parts[#parts + 1] = tostring (v) end
	io.stdout:write ("velmora: " .. table.concat (parts, " ") .. "\n")
	io.stdout:flush ()
end

local function fail (...)
	say ("FAIL", ...)
end

local function env (name)
	local value = os.getenv (name)
	assert (value and value ~= "", name .. " is not set")
	return value
end

local format = env ("VELMORA_FORMAT")
local plugin_dir = env ("VELMORA_PLUGIN_DIR")
local session_dir = env ("VELMORA_SESSION_DIR")
local unit_address = env ("VELMORA_UNIT")
local unit_log = env ("VELMORA_UNIT_LOG")
local inspect = env ("VELMORA_INSPECT")

local function sleep_ms (ms)
	ARDOUR.LuaAPI.usleep (ms * 1000)
end

--------------------------------------------------------------------------------
-- The plug-in's 13 controls as the host sees them, in parameter order: nine knobs, then the
-- bypass, 60 Hz, 120 Hz and EQ-before-compressor switches. (The VST3 adds the host's bypass,
-- which the check leaves alone.)
local unit_ids = { 1, 3, 5, 7, 9, 2, 4, 6, 8, 0, 10, 11, 12 }
local state_names = { "Knob0", "Knob1", "Knob2", "Knob3", "Knob4", "Knob5", "Knob6", "Knob7", "Knob8",
                      "Bypass", "Hz60", "Hz120", "EqComp" }
local KNOBS, CONTROLS = 9, 13

-- Positions in hundredths (knobs) and 0/1 (switches): the session's, and the preset's. Every
-- knob differs from the other set and from what the simulated unit starts on (20 * id of 255,
-- which reads as 8, 24, 39, 55, 71, 16, 31, 47, 63 hundredths), which the plug-in keeps where it
-- already reads as the position to send.
local session_values = { 23, 41, 67, 12, 88, 35, 74, 59, 16, 1, 1, 0, 1 }
local preset_values = { 62, 18, 38, 81, 27, 53, 9, 45, 70, 0, 0, 1, 0 }
local EDITED, EDIT_VALUE = 3, 47 -- the High-Frequency knob, set 100 ms after a reopen
local PRESET_NAME = "velmora-check"

local function position (values, i)
	return i <= KNOBS and values[i] / 100 or values[i]
end

-- The unit's whole-number step for a knob position: nearest of 0..255, a half step up.
local function unit_value (values, i)
	return i <= KNOBS and (2 * values[i] * 255 + 100) // 200 or values[i]
end

local function expected_values (with_edit)
	local values = {}
	for i = 1, CONTROLS do values[i] = session_values[i] end
	if with_edit then values[EDITED] = EDIT_VALUE end
	return values
end

--------------------------------------------------------------------------------
local function lines_of (command)
	local pipe = io.popen (command)
	local lines = {}
	for line in pipe:lines () do lines[#lines + 1] = line end
	pipe:close ()
	return lines
end

local function unit_rows ()
	local line = lines_of ("/usr/bin/python3 " .. inspect .. " unit " .. unit_address .. " 2>&1")[1] or ""
	local rows = {}
	for v in line:gmatch ("-?%d+") do rows[#rows + 1] = tonumber (v) end
	return #rows == 13 and rows or nil, line
end

local function unit_log_length ()
	local n = 0
	local f = io.open (unit_log, "r")
	if f then
		for _ in f:lines () do n = n + 1 end
		f:close ()
	end
	return n
end

local function unit_differences (values)
	local rows, text = unit_rows ()
	if not rows then return "no values from the unit (" .. text .. ")" end
	local found = {}
	for i = 1, CONTROLS do
		local want = unit_value (values, i)
		local got = rows[unit_ids[i] + 1]
		if got ~= want then found[#found + 1] = string.format ("id %d %d (want %d)", unit_ids[i], got, want) end
	end
	return #found > 0 and table.concat (found, ", ") or nil
end

-- Waits, bounded, until the unit holds these values.
local function wait_for_unit (values, ms)
	local differences
	for _ = 1, ms // 100 do
		differences = unit_differences (values)
		if not differences then return nil end
		sleep_ms (100)
	end
	return differences
end

--------------------------------------------------------------------------------
local function processor_named (route, name)
	for i = 0, 8 do
		local proc = route:nth_plugin (i)
		if proc:isnil () then break end
		if proc:display_name () == name then return proc end
	end
	return nil
end

local function control_of (proc, i)
	return proc:to_automatable ():automation_control (
		Evoral.Parameter (ARDOUR.AutomationType.PluginAutomation, 0, i - 1), false)
end

local function set_values (proc, values)
	for i = 1, CONTROLS do
		if not ARDOUR.LuaAPI.set_processor_param (proc, i - 1, position (values, i)) then
			fail ("cannot set parameter", i - 1)
		end
	end
end

local function host_differences (proc, values)
	local found = {}
	for i = 1, CONTROLS do
		local got = control_of (proc, i):get_value ()
		if math.abs (got - position (values, i)) > 1e-6 then
			found[#found + 1] = string.format ("parameter %d %.6f (want %.2f)", i - 1, got, position (values, i))
		end
	end
	return #found > 0 and table.concat (found, ", ") or nil
end

-- The plug-in's own state as Ardour saves it, from a snapshot saved now for the purpose.
local function state_differences (session, values)
	session:save_state ("state-probe", false, false, false, false, false)
	local found, seen = {}, 0
	for _, line in ipairs (lines_of ("/usr/bin/python3 " .. inspect .. " state '" .. session_dir
	                                 .. "/state-probe.ardour' 2>&1")) do
		local name, value = line:match ("^(%S+) (%S+)$")
		for i = 1, CONTROLS do
			if name == state_names[i] then
				seen = seen + 1
				if math.abs (tonumber (value) - position (values, i)) > 1e-6 then
					found[#found + 1] = string.format ("%s %s (want %.2f)", name, value, position (values, i))
				end
			end
		end
	end
	if seen ~= CONTROLS then found[#found + 1] = string.format ("%d of %d values in the saved state", seen, CONTROLS) end
	return #found > 0 and table.concat (found, ", ") or nil
end

-- Every value the plug-in sent the unit since line `first` of its log must either be one of
-- `allowed` or leave the unit where it is: a wrong value sent and mended later still moved the
-- hardware. The unit starts where the simulator starts: 20 * id on the knobs, switches off.
local function sent_differences (first, allowed)
	local on_unit = {}
	for i = 1, CONTROLS do on_unit[unit_ids[i]] = i <= KNOBS and 20 * unit_ids[i] or 0 end
	local found = {}
	for _, line in ipairs (lines_of ("/usr/bin/python3 " .. inspect .. " sent '" .. unit_log .. "' " .. first .. " 2>&1")) do
		local id, text = line:match ("^(%d+) (%S*)$")
		id = tonumber (id)
		for i = 1, CONTROLS do
			if id == unit_ids[i] then
				local ok = text == tostring (on_unit[id])
				for _, values in ipairs (allowed) do
					if text == tostring (unit_value (values, i)) then ok = true end
				end
				if not ok then found[#found + 1] = string.format ("id %d %s after %s", id, text, on_unit[id]) end
				on_unit[id] = tonumber (text)
			end
		end
	end
	return #found > 0 and table.concat (found, ", ") or nil
end

local function check (what, differences)
	if differences then fail (what .. ":", differences) else say ("ok:", what) end
end

--------------------------------------------------------------------------------
AudioEngine:set_backend ("None (Dummy)", "", "")
if format == "VST3" then
	ARDOUR.config ():set_plugin_path_vst3 (plugin_dir)
else
	ARDOUR.config ():set_plugin_path_lxvst (plugin_dir)
end
local plugin_type = format == "VST3" and ARDOUR.PluginType.VST3 or ARDOUR.PluginType.LXVST

local function audio_check (session, route)
	local sink = processor_named (route, "Velmora Check Sink")
	if not sink then return fail ("no check sink on the track") end
	local shm = sink:to_insert ():plugin (0):to_luaproc ():shmem ()
	local good0, bad0 = shm:atomic_get_int (0), shm:atomic_get_int (1)
	session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
	sleep_ms (1000)
	session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
	sleep_ms (200)
	local good, bad = shm:atomic_get_int (0) - good0, shm:atomic_get_int (1) - bad0
	if bad ~= 0 or good < 24000 then
		fail (string.format ("audio: %d samples passed exactly, %d did not", good, bad))
	else
		say (string.format ("ok: audio: %d samples passed exactly, 0 did not", good))
	end
end

if phase == "create" then
	local session = create_session (session_dir, "check", 48000)
	assert (session, "cannot create a session")

	local tracks = session:new_audio_track (2, 2, nil, 1, "velmora", ARDOUR.PresentationInfo.max_order,
	                                        ARDOUR.TrackMode.Normal, true)
	local route = tracks:front ()
	local proc = ARDOUR.LuaAPI.new_plugin (session, "Velmora", plugin_type, "")
	if proc:isnil () then
		fail ("the", format, "plug-in is not found in", plugin_dir)
		close_session ()
		return
	end
	route:add_processor_by_index (proc, 0, nil, true)
	local source = ARDOUR.LuaAPI.new_luaproc (session, "Velmora Check Source")
	local sink = ARDOUR.LuaAPI.new_luaproc (session, "Velmora Check Sink")
	assert (not source:isnil () and not sink:isnil (), "the check's DSP scripts are not found")
	route:add_processor_by_index (source, 0, nil, true)
	route:add_processor_by_index (sink, 2, nil, true)

	local labels = {}
	for i = 1, CONTROLS do labels[i] = proc:to_insert ():plugin (0):parameter_label (i - 1) end
	say ("parameters:", table.concat (labels, ", "))

	-- Let the plug-in reach the unit and read it first: what follows is the user's doing.
	sleep_ms (2000)
	set_values (proc, preset_values)
	check ("the unit takes the preset's values", wait_for_unit (preset_values, 10000))
	local plugin = proc:to_insert ():plugin (0)
	if not plugin:save_preset (PRESET_NAME).valid then fail ("cannot save an Ardour preset") end

	set_values (proc, session_values)
	check ("the unit takes the session's values", wait_for_unit (session_values, 10000))
	check ("host values before saving", host_differences (proc, session_values))
	check ("plug-in state before saving", state_differences (session, session_values))

	-- Every lane in the snapshot's mode but the edited knob's: a host's lane that is not touched
	-- follows its automation, so there only an edit that touches the lane would count, and a
	-- Play lane takes none. The edit stands for a user's on a knob without automation.
	for _, mode in ipairs ({ "Touch", "Latch", "Write", "Play" }) do
		for i = 1, CONTROLS do
			control_of (proc, i):set_automation_state (i == EDITED and ARDOUR.AutoState.Off or ARDOUR.AutoState[mode])
		end
		session:save_state (mode:lower (), false, false, false, false, false)
	end
	close_session ()
	say ("done")
	return
end

assert (phase == "reopen", "usage: check.lua create | reopen SNAPSHOT untouched|edit|preset")

local log_start = unit_log_length ()
local session = load_session (session_dir, snapshot)
assert (session, "cannot open the session")
local route = session:route_by_name ("velmora")
local proc = processor_named (route, "Velmora")
assert (proc, "no Velmora on the track")
say ("opened", snapshot)

if kind == "edit" then
	sleep_ms (100)
	ARDOUR.LuaAPI.set_processor_param (proc, EDITED - 1, EDIT_VALUE / 100)
	say ("edited parameter", EDITED - 1)
	sleep_ms (2000)
	local values = expected_values (true)
	check ("edit 100 ms after the reopen: host", host_differences (proc, values))
	check ("edit 100 ms after the reopen: unit", unit_differences (values))
	check ("edit 100 ms after the reopen: values sent to the unit",
	       sent_differences (log_start, { expected_values (false), values }))
	check ("edit 100 ms after the reopen: plug-in state", state_differences (session, values))
elseif kind == "preset" then
	sleep_ms (1500)
	local plugin = proc:to_insert ():plugin (0)
	local preset = plugin:preset_by_label (PRESET_NAME)
	if preset == nil then
		fail ("no Ardour preset named", PRESET_NAME)
	else
		say ("loading the Ardour preset")
		local loaded = plugin:load_preset (preset)
		say ("preset loaded:", loaded)
		sleep_ms (2000)
		check ("preset: host", host_differences (proc, preset_values))
		check ("preset: unit", unit_differences (preset_values))
		check ("preset: plug-in state", state_differences (session, preset_values))
	end
else
	-- Past the plug-in's own work after a restore, untouched.
	sleep_ms (2000)
	ARDOUR.LuaAPI.new_luaproc (session, "velmora-probe-dirty") -- run.sh's gdb reads the flag here
	say ("probed modified flag")
	local values = expected_values (false)
	check ("reopen: host", host_differences (proc, values))
	check ("reopen: unit", unit_differences (values))
	check ("reopen: values sent to the unit", sent_differences (log_start, { values }))
	check ("reopen: plug-in state", state_differences (session, values))
	audio_check (session, route)
end

close_session ()
say ("done")
