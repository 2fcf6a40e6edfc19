-- The Ardour check's session script, run by ardour7-lua (see run.sh, which sets everything up).
--
--   check.lua create              a session with Velmora on a stereo track between the check's
--                                 source and sink, distinct values set and sent to the unit, an
--                                 Ardour preset of other values, automation on every lane, one
--                                 snapshot per lane mode, a snapshot without the track ("bare")
--                                 and the track as a route template
--   check.lua reopen SNAPSHOT untouched|edit
--   check.lua reopen SNAPSHOT preset [off]
--                                 an Ardour preset loaded; with "off" into lanes switched off
--                                 first, which neither play nor write
--   check.lua reopen SNAPSHOT turn write|touch|latch knob|switch stopped|rolling SAVE_AS
--                                 a control turned on the unit while the lane of its parameter,
--                                 put in that mode, writes (Write, or Touch or Latch held), then
--                                 the session saved as SAVE_AS
--   check.lua insert MS           "bare" opened, the track inserted from its template (a new
--                                 plug-in restored from its saved state), and an edit MS ms after
--
-- Every snapshot comes with SNAPSHOT.values (the plug-in's values it was saved with) and
-- SNAPSHOT.lanes (every lane's events), which an opening compares against.
-- Settings come from the environment: VELMORA_FORMAT (VST3 or LXVST), VELMORA_PLUGIN_DIR,
-- VELMORA_SESSION_DIR, VELMORA_UNIT (its address), VELMORA_UNIT_LOG, VELMORA_UNIT_CONTROL (the
-- unit's command input), VELMORA_INSPECT.
-- Every finding is a line "velmora: FAIL ..."; the last line of a run that got to its end is
-- "velmora: done". run.sh reads them, and gdb's lines, and decides.

local phase = arg[1]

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
local unit_control = env ("VELMORA_UNIT_CONTROL")
local inspect = env ("VELMORA_INSPECT")

local function sleep_ms (ms)
	ARDOUR.LuaAPI.usleep (ms * 1000)
end

local function now_ms ()
	return ARDOUR.LuaAPI.monotonic_time () / 1000
end

--------------------------------------------------------------------------------
-- The plug-in's 13 controls as the host sees them, in parameter order: nine knobs, then the
-- bypass, 60 Hz, 120 Hz and EQ-before-compressor switches. (The VST3 adds the host's bypass,
-- which the check leaves alone.)
local unit_ids = { 1, 3, 5, 7, 9, 2, 4, 6, 8, 0, 10, 11, 12 }
local state_names = { "Knob0", "Knob1", "Knob2", "Knob3", "Knob4", "Knob5", "Knob6", "Knob7", "Knob8",
                      "Bypass", "Hz60", "Hz120", "EqComp" }
local KNOBS, CONTROLS = 9, 13

-- Values in hundredths (knobs, whose parameters move in steps of 0.01) and 0/1 (switches): the
-- session's, and the preset's. Every knob differs from the other set and from what the
-- simulated unit starts on (20 * id of 255, which reads as 8, 24, 39, 55, 71, 16, 31, 47, 63
-- hundredths), which the plug-in keeps where it already reads as the position to send.
local session_values = { 23, 41, 67, 12, 80, 35, 74, 10, 16, 1, 1, 0, 1 }
local preset_values = { 62, 18, 38, 81, 27, 53, 9, 45, 70, 0, 0, 1, 0 }
local EDITED, EDIT_VALUE = 3, 47 -- the High-Frequency knob, which has no automation
local PRESET_NAME = "velmora-check"

-- Automation on every lane but the edited knob's, from half a second to ten seconds in, which
-- holds the session's values at the playhead where a session opens (0, before every lane's
-- first point, so that a value written there adds a point): a flat line at 0.80 on the Output
-- knob, a ramp from 0.10 to 0.90 on the Release knob, and the session's value on every other.
local FLAT, RAMP = 5, 8
local RAMP_FROM, RAMP_TO = 0.10, 0.90
local LANE_FROM, LANE_TO = 24000, 480000

-- Controls turned on the unit's own panel: the Lowboost knob to step 204 of 255 (0.80) and the
-- 60 Hz switch off.
local turns = {
	knob = { index = 1, id = 1, step = 204, value = 80 },
	switch = { index = 11, id = 10, step = 0, value = 0 },
}

local function copy (values)
	local result = {}
	for i = 1, CONTROLS do result[i] = values[i] end
	return result
end

local function position (values, i)
	return i <= KNOBS and values[i] / 100 or values[i]
end

-- The unit's whole-number step for a knob position: nearest of 0..255, a half step up.
local function unit_value (values, i)
	return i <= KNOBS and (2 * values[i] * 255 + 100) // 200 or values[i]
end

--------------------------------------------------------------------------------
local function lines_of (command)
	local pipe = io.popen (command)
	local lines = {}
	for line in pipe:lines () do lines[#lines + 1] = line end
	pipe:close ()
	return lines
end

local function read_file (path)
	local f = io.open (path, "r")
	if not f then return nil end
	local text = f:read ("a")
	f:close ()
	return text
end

local function write_file (path, text)
	local f = assert (io.open (path, "w"))
	f:write (text)
	f:close ()
end

-- Only the listed controls (a set of indices), or all of them.
local function counts (only, i)
	return only == nil or only[i]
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

local function unit_differences (values, only)
	local rows, text = unit_rows ()
	if not rows then return "no values from the unit (" .. text .. ")" end
	local found = {}
	for i = 1, CONTROLS do
		local want = unit_value (values, i)
		local got = rows[unit_ids[i] + 1]
		if counts (only, i) and got ~= want then
			found[#found + 1] = string.format ("id %d %d (want %d)", unit_ids[i], got, want)
		end
	end
	return #found > 0 and table.concat (found, ", ") or nil
end

-- Waits, bounded, until the unit holds these values.
local function wait_for_unit (values, ms, only)
	local differences
	for _ = 1, ms // 100 do
		differences = unit_differences (values, only)
		if not differences then return nil end
		sleep_ms (100)
	end
	return differences
end

-- Turns a control on the unit's own panel, as a person at the unit would.
local function turn_on_unit (id, step)
	local f = assert (io.open (unit_control, "w"))
	f:write (string.format ("turn %d %d\n", id, step))
	f:close ()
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

-- Where a lane plays a knob, the host may show the lane's own value or the plug-in's, which
-- holds it to its step of 0.01 (values.lane has the lane's).
local function host_differences (proc, values, only)
	local found = {}
	for i = 1, CONTROLS do
		local got = control_of (proc, i):get_value ()
		local lane = values.lane and values.lane[i]
		local want, within = lane or position (values, i), lane and 0.005 + 1e-6 or 1e-6
		if counts (only, i) and math.abs (got - want) > within then
			found[#found + 1] = string.format ("parameter %d %.6f (want %.6g)", i - 1, got, want)
		end
	end
	return #found > 0 and table.concat (found, ", ") or nil
end

-- Waits, bounded, until the host shows these values.
local function wait_for_host (proc, values, ms, only)
	local differences
	for _ = 1, ms // 50 do
		differences = host_differences (proc, values, only)
		if not differences then return nil end
		sleep_ms (50)
	end
	return differences
end

-- The plug-in's own state as Ardour saves it, from a snapshot saved now for the purpose.
local function state_differences (session, values, only)
	session:save_state ("state-probe", false, false, false, false, false)
	local found, seen = {}, 0
	for _, line in ipairs (lines_of ("/usr/bin/python3 " .. inspect .. " state '" .. session_dir
	                                 .. "/state-probe.ardour' 2>&1")) do
		local name, value = line:match ("^(%S+) (%S+)$")
		for i = 1, CONTROLS do
			if name == state_names[i] then
				seen = seen + 1
				if counts (only, i) and math.abs (tonumber (value) - position (values, i)) > 1e-6 then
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
local function sent_differences (first, allowed, only)
	local on_unit = {}
	for i = 1, CONTROLS do on_unit[unit_ids[i]] = i <= KNOBS and 20 * unit_ids[i] or 0 end
	local found = {}
	for _, line in ipairs (lines_of ("/usr/bin/python3 " .. inspect .. " sent '" .. unit_log .. "' " .. first .. " 2>&1")) do
		local id, text = line:match ("^(%d+) (%S*)$")
		id = tonumber (id)
		for i = 1, CONTROLS do
			if id == unit_ids[i] and counts (only, i) then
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
-- Lanes. A lane plays its automation in Play, and in Touch or Latch while nobody holds it;
-- then it, not the plug-in or a preset, sets the value (Ardour's rule), also with the transport
-- stopped.
local function lane_plays (control)
	local state = control:automation_state ()
	return state == ARDOUR.AutoState.Play
	       or ((state == ARDOUR.AutoState.Touch or state == ARDOUR.AutoState.Latch) and not control:alist ():touching ())
end

local function lane_text (control)
	local events = {}
	for e in control:alist ():events ():iter () do
		events[#events + 1] = string.format ("%s=%.9g", e.when:str (), e.value)
	end
	return table.concat (events, " ")
end

local function lanes_text (proc)
	local lines = {}
	for i = 1, CONTROLS do lines[i] = string.format ("parameter %d: %s", i - 1, lane_text (control_of (proc, i))) end
	return table.concat (lines, "\n") .. "\n"
end

-- What the host, the plug-in and the unit must hold now: `values`, except where a lane plays.
local function with_lanes (session, proc, values)
	local at = Temporal.timepos_t (session:transport_sample ())
	local result = copy (values)
	result.lane = {}
	for i = 1, CONTROLS do
		local control = control_of (proc, i)
		if lane_plays (control) and control:alist ():size () > 0 then
			local v = control:alist ():eval (at)
			result[i] = i <= KNOBS and math.floor (v * 100 + 0.5) or (v >= 0.5 and 1 or 0)
			if i <= KNOBS then result.lane[i] = v end
		end
	end
	return result
end

-- Every lane's events must be as they were saved: nothing the plug-in does while a session
-- opens, or a preset loads, may write into them.
local function lane_differences (proc, saved)
	local found = {}
	local now = lanes_text (proc)
	local saved_lines, now_lines = {}, {}
	for line in saved:gmatch ("[^\n]+") do saved_lines[#saved_lines + 1] = line end
	for line in now:gmatch ("[^\n]+") do now_lines[#now_lines + 1] = line end
	for i = 1, CONTROLS do
		if saved_lines[i] ~= now_lines[i] then
			found[#found + 1] = string.format ("%s (saved: %s)", now_lines[i], (saved_lines[i] or "?"):match (": (.*)$") or "?")
		end
	end
	if #found == 0 then return nil end
	return string.format ("%d of %d lanes changed, among them: %s", #found, CONTROLS, table.concat (found, "; ", 1, math.min (#found, 2)))
end

-- A snapshot and what it was saved with.
local function save_snapshot (session, proc, name, values)
	session:save_state (name, false, false, false, false, false)
	local text = {}
	for i = 1, CONTROLS do text[i] = tostring (values[i]) end
	write_file (session_dir .. "/" .. name .. ".values", table.concat (text, " ") .. "\n")
	write_file (session_dir .. "/" .. name .. ".lanes", lanes_text (proc))
end

local function saved_values (name)
	local values = {}
	for v in (read_file (session_dir .. "/" .. name .. ".values") or ""):gmatch ("%S+") do values[#values + 1] = tonumber (v) end
	assert (#values == CONTROLS, "no values saved with " .. name)
	return values
end

local function saved_lanes (name)
	return assert (read_file (session_dir .. "/" .. name .. ".lanes"), "no lanes saved with " .. name)
end

--------------------------------------------------------------------------------
AudioEngine:set_backend ("None (Dummy)", "", "")
if format == "VST3" then
	ARDOUR.config ():set_plugin_path_vst3 (plugin_dir)
else
	ARDOUR.config ():set_plugin_path_lxvst (plugin_dir)
end
local plugin_type = format == "VST3" and ARDOUR.PluginType.VST3 or ARDOUR.PluginType.LXVST
local UI = ARDOUR.TransportRequestSource.TRS_UI

-- From past the lanes' last points: where points lie less than a sample apart (a value written
-- while rolling, between its guard points), Ardour 7.3 splits a VST2's block there, and a few
-- samples of its output differ though the plug-in gives back every piece as it came.
local function audio_check (session, route)
	local sink = processor_named (route, "Velmora Check Sink")
	if not sink then return fail ("no check sink on the track") end
	local shm = sink:to_insert ():plugin (0):to_luaproc ():shmem ()
	local from = LANE_TO + 48000
	session:request_locate (from, false, ARDOUR.LocateTransportDisposition.MustStop, UI)
	for _ = 1, 30 do
		if session:transport_sample () == from then break end
		sleep_ms (100)
	end
	-- A second of audio, however long a loaded machine takes for it.
	local good0, bad0 = shm:atomic_get_int (0), shm:atomic_get_int (1)
	session:request_roll (UI)
	for _ = 1, 50 do
		sleep_ms (100)
		if shm:atomic_get_int (0) - good0 + shm:atomic_get_int (1) - bad0 >= 48000 then break end
	end
	session:request_stop (false, false, UI)
	sleep_ms (200)
	local good, bad = shm:atomic_get_int (0) - good0, shm:atomic_get_int (1) - bad0
	if bad ~= 0 or good < 24000 then
		fail (string.format ("audio: %d samples passed exactly, %d did not", good, bad))
	else
		say (string.format ("ok: audio: %d samples passed exactly, 0 did not", good))
	end
end

local function add_automation (proc)
	for i = 1, CONTROLS do
		if i ~= EDITED then
			local lane = control_of (proc, i):alist ()
			local from = i == RAMP and RAMP_FROM or position (session_values, i)
			lane:clear_list ()
			lane:add (Temporal.timepos_t (LANE_FROM), from, false, false)
			lane:add (Temporal.timepos_t (LANE_TO), i == RAMP and RAMP_TO or from, false, false)
		end
	end
end

if phase == "create" then
	local session = create_session (session_dir, "check", 48000)
	assert (session, "cannot create a session")
	session:save_state ("bare", false, false, false, false, false)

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
	add_automation (proc)
	for _, mode in ipairs ({ "Touch", "Latch", "Write", "Play" }) do
		for i = 1, CONTROLS do
			control_of (proc, i):set_automation_state (i == EDITED and ARDOUR.AutoState.Off or ARDOUR.AutoState[mode])
		end
		sleep_ms (200)
		check ("host values with " .. mode .. " lanes", host_differences (proc, with_lanes (session, proc, session_values)))
		save_snapshot (session, proc, mode:lower (), session_values)
	end
	close_session ()

	-- The track, plug-in and lanes of the Touch snapshot, to insert into "bare".
	local written = lines_of ("/usr/bin/python3 " .. inspect .. " template '" .. session_dir .. "/touch.ardour' velmora '"
	                          .. session_dir .. "/velmora.template' 2>&1")
	if written[1] ~= "written" then fail ("no route template:", table.concat (written, " ")) end
	say ("done")
	return
end

--------------------------------------------------------------------------------
-- Opened with the plug-in restored: wait past its work after a restore, then compare. The unit
-- may have been sent the values restored (`values`) before a lane that plays set its own.
local function check_values (what, session, proc, values, log_start, allowed)
	local expected = with_lanes (session, proc, values)
	check (what .. ": host", host_differences (proc, expected))
	check (what .. ": unit", wait_for_unit (expected, 1000))
	check (what .. ": values sent to the unit", sent_differences (log_start, { expected, values, table.unpack (allowed or {}) }))
	check (what .. ": plug-in state", state_differences (session, expected))
end

if phase == "insert" then
	-- A plug-in restored as it is made, and an edit right after: the edit must stand.
	local delay = tonumber (arg[2])
	local log_start = unit_log_length ()
	local session = load_session (session_dir, "bare")
	assert (session, "cannot open the session")
	sleep_ms (500)
	local started = now_ms ()
	local routes = session:new_route_from_template (1, ARDOUR.PresentationInfo.max_order, session_dir .. "/velmora.template",
	                                                "velmora", ARDOUR.PlaylistDisposition.NewPlaylist)
	local restored = now_ms ()
	assert (routes:size () == 1, "the track is not inserted from its template")
	local route = routes:front ()
	local proc = processor_named (route, "Velmora")
	assert (proc, "no Velmora on the inserted track")
	say (string.format ("inserted the track with its plug-in restored, in %d ms", math.floor (restored - started)))
	sleep_ms (math.max (0, math.floor (delay - (now_ms () - restored))))
	ARDOUR.LuaAPI.set_processor_param (proc, EDITED - 1, EDIT_VALUE / 100)
	say (string.format ("edited parameter %d %d ms after the restore", EDITED - 1, math.floor (now_ms () - restored)))
	sleep_ms (2500)
	local values = saved_values ("touch")
	values[EDITED] = EDIT_VALUE
	local what = string.format ("edit %d ms after the restore", delay)
	check_values (what, session, proc, values, log_start, { saved_values ("touch") })
	check (what .. ": lanes", lane_differences (proc, saved_lanes ("touch")))
	close_session ()
	say ("done")
	return
end

assert (phase == "reopen", "usage: check.lua create | reopen SNAPSHOT KIND ... | insert MS")
local snapshot, kind = arg[2], arg[3]

local log_start = unit_log_length ()
local session = load_session (session_dir, snapshot)
assert (session, "cannot open the session")
local route = session:route_by_name ("velmora")
local proc = processor_named (route, "Velmora")
assert (proc, "no Velmora on the track")
say ("opened", snapshot, "playhead at", session:transport_sample ())
local base, lanes = saved_values (snapshot), saved_lanes (snapshot)
check ("lanes as the session opens", lane_differences (proc, lanes))

if kind == "edit" then
	sleep_ms (100)
	ARDOUR.LuaAPI.set_processor_param (proc, EDITED - 1, EDIT_VALUE / 100)
	say ("edited parameter", EDITED - 1)
	sleep_ms (2000)
	local values = copy (base)
	values[EDITED] = EDIT_VALUE
	check_values ("edit 100 ms after the reopen", session, proc, values, log_start, { base })
	check ("edit 100 ms after the reopen: lanes", lane_differences (proc, lanes))
elseif kind == "preset" then
	if arg[4] == "off" then
		for i = 1, CONTROLS do control_of (proc, i):set_automation_state (ARDOUR.AutoState.Off) end
		say ("every lane switched off")
	end
	sleep_ms (1500)
	local plugin = proc:to_insert ():plugin (0)
	local preset = plugin:preset_by_label (PRESET_NAME)
	if preset == nil then
		fail ("no Ardour preset named", PRESET_NAME)
	else
		local before = lanes_text (proc)
		say ("loading the Ardour preset")
		local loaded = plugin:load_preset (preset)
		say ("preset loaded:", loaded)
		sleep_ms (2000)
		-- Where a lane plays, it sets its own value over the preset's.
		local expected = with_lanes (session, proc, preset_values)
		check ("preset: host", host_differences (proc, expected))
		check ("preset: unit", unit_differences (expected))
		check ("preset: plug-in state", state_differences (session, expected))
		check ("preset: lanes", lane_differences (proc, before))
	end
elseif kind == "turn" then
	-- A control turned on the unit while its lane writes: Write, or Touch and Latch while held.
	local mode, turn, rolling, save_as = arg[4], turns[arg[5]], arg[6] == "rolling", arg[7]
	assert (turn and save_as and (mode == "write" or mode == "touch" or mode == "latch"),
	        "usage: check.lua reopen SNAPSHOT turn write|touch|latch knob|switch stopped|rolling SAVE_AS")
	local control = control_of (proc, turn.index)
	control:set_automation_state (mode == "write" and ARDOUR.AutoState.Write
	                              or mode == "touch" and ARDOUR.AutoState.Touch or ARDOUR.AutoState.Latch)
	local held = mode ~= "write"
	sleep_ms (1500)
	if rolling then
		session:request_roll (UI)
		sleep_ms (300)
	end
	if held then control:start_touch (Temporal.timepos_t (session:transport_sample ())) end
	local lane_before = lane_text (control)
	say (string.format ("turning %s %d on the unit to %d, transport %s, its lane in %s%s", arg[5], turn.id, turn.step,
	                    rolling and "rolling" or "stopped", mode, held and " and held" or ""))
	turn_on_unit (turn.id, turn.step)
	local turned = copy (base)
	turned[turn.index] = turn.value
	local only = { [turn.index] = true }
	check ("turn: host shows it", wait_for_host (proc, turned, 3000, only))
	check ("turn: unit keeps it", unit_differences (turned, only))
	check ("turn: plug-in state", state_differences (session, turned, only))
	if rolling then
		session:request_stop (false, false, UI)
		sleep_ms (300)
	end
	if held then control:stop_touch (Temporal.timepos_t (session:transport_sample ())) end
	sleep_ms (500)
	say (string.format ("the lane after the turn: %s (%s)", lane_text (control) == lane_before and "not written" or "written",
	                    lane_text (control)))
	-- Let go, the lane plays again where its mode says so (Write becomes Touch when the
	-- transport stops), and the host, the plug-in and the unit follow it.
	local expected = with_lanes (session, proc, turned)
	check ("after the turn: host", wait_for_host (proc, expected, 2000))
	check ("after the turn: unit", wait_for_unit (expected, 2000))
	check ("after the turn: values sent to the unit", sent_differences (log_start, { base, turned, expected }, only))
	check ("after the turn: plug-in state", state_differences (session, expected))
	save_snapshot (session, proc, save_as, expected)
else
	-- Past the plug-in's own work after a restore, untouched.
	sleep_ms (2000)
	ARDOUR.LuaAPI.new_luaproc (session, "velmora-probe-dirty") -- run.sh's gdb reads the flag here
	say ("probed modified flag")
	check_values ("reopen", session, proc, base, log_start)
	check ("reopen: lanes", lane_differences (proc, lanes))
	audio_check (session, route)
end

close_session ()
say ("done")
