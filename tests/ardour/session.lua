-- Drives Ardour headless (ardour7-lua, "None (Dummy)" backend) the way a
-- musician uses it: add the synth to a MIDI track, choose a program, edit,
-- automate, save, reopen in a fresh process, export.
--
--   ardour7-lua session.lua render  FORMAT OUT.wav [mpe]   (mpe: MPE and a retuned key, each note on its own channel)
--   ardour7-lua session.lua save    FORMAT SESSION_DIR [cc]   (cc: controller 74 before the notes)
--   ardour7-lua session.lua reopen  FORMAT SESSION_DIR OUT.wav [save]   (save: after exporting, as the snapshot
--                                                                       "resaved", leaving the session as it was)
--   ardour7-lua session.lua automate FORMAT OUT.wav
--
-- FORMAT is VST3 or LV2. Ardour shows VST3 parameters normalised (0..1) and
-- LV2 ones in plain units, so every value below is given in both forms.

local command, format = arg[1], arg[2]
local rate = 48000
local wav_at_session_rate = "75969a1c-3133-4694-864b-a1fa50e43348"   -- Ardour's "WAV @ session-rate" preset

local values = {
	cutoff_1000  = { id = "cutoff", host = "FILTER Cutoff", VST3 = 0.5, LV2 = 1000 },
	cutoff_400   = { id = "cutoff", host = "FILTER Cutoff", VST3 = 0.40214021, LV2 = 400 },
	cutoff_8000  = { id = "cutoff", host = "FILTER Cutoff", VST3 = 0.80977012, LV2 = 8000 },
	volume_m9    = { id = "volume", host = "VOICE Volume", VST3 = 0.5, LV2 = -9 },
	chorus_off   = { id = "chorus", host = "FX Chorus", VST3 = 0, LV2 = 0 },
	reverb_off   = { id = "rmix", host = "FX Reverb", VST3 = 0, LV2 = 0 },
	delay_off    = { id = "dmix", host = "FX Delay", VST3 = 0, LV2 = 0 },
	osc_b_off    = { id = "blvl", host = "OSC B Level", VST3 = 0, LV2 = 0 },
	one_voice    = { id = "uni", host = "UNISON Voices", VST3 = 0, LV2 = 0 },
	saw          = { id = "apos", host = "OSC A Position", VST3 = 0.67, LV2 = 0.67 },
	octave_0     = { id = "aoct", host = "OSC A Octave", VST3 = 0.5, LV2 = 2 },
	octave_up    = { id = "aoct", host = "OSC A Octave", VST3 = 0.75, LV2 = 3 },
	reso_pluck   = { id = "reso", host = "FILTER Reso", VST3 = 0.35, LV2 = 0.35 },   -- Wave Pluck's own value
}
-- What a musician changes after choosing "Wave Pluck".
local edits = { values.cutoff_1000, values.volume_m9, values.chorus_off, values.reverb_off }

local function fail (message)
	print ("FAIL: " .. message)
	error (message)
end

local function plugin_type ()
	if format == "VST3" then return ARDOUR.PluginType.VST3 end
	return ARDOUR.PluginType.LV2
end

local function instrument ()
	for route in Session:get_routes ():iter () do
		local proc = route:the_instrument ()
		if not proc:isnil () then return route:to_track (), proc end
	end
	fail ("no instrument in the session")
end

-- The host's control for a parameter: a port for VST3, a property for LV2.
local function control (proc, v)
	local auto = proc:to_automatable ()
	if format == "VST3" then
		local plug = proc:to_insert ():plugin (0)
		for j = 0, plug:parameter_count () - 1 do
			if plug:parameter_label (j) == v.host then
				return auto:automation_control (Evoral.Parameter (ARDOUR.AutomationType.PluginAutomation, 0, j), false)
			end
		end
	else
		for p in auto:all_automatable_params ():iter () do
			local ac = auto:automation_control (p, false)
			if ac:name ():sub (-(#v.id + 1)) == ":" .. v.id then return ac end
		end
	end
	fail ("no control for " .. v.id)
end

local function set (proc, v)
	control (proc, v):set_value (v[format], PBD.GroupControlDisposition.NoGroup)
end

-- controller: nil, "cc" or "mpe": the note script's Controller or Expressive on.
local function new_session (dir, chord, controller)
	assert (create_session (dir, "zarvo", rate), "cannot create a session in " .. dir)
	local info = ARDOUR.LuaAPI.new_plugin_info ("Zarvo Wave", plugin_type ())
	if info:isnil () then fail ("Zarvo Wave " .. format .. " was not found by Ardour's scan") end
	local track = Session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
	                                      ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2),
	                                      true, info, nil, nil, 1, "Zarvo", ARDOUR.PresentationInfo.max_order,
	                                      ARDOUR.TrackMode.Normal, true):front ()
	local notes = ARDOUR.LuaAPI.new_luaproc (Session, "Zarvo Test Notes")
	if notes:isnil () then fail ("the note script was not found") end
	ARDOUR.LuaAPI.set_processor_param (notes, 0, chord and 1 or 0)
	ARDOUR.LuaAPI.set_processor_param (notes, 1, controller == "cc" and 1 or 0)
	ARDOUR.LuaAPI.set_processor_param (notes, 2, controller == "mpe" and 1 or 0)
	track:add_processor_by_index (notes, 0, nil, true)
	return track, track:the_instrument ()
end

local function export (out, seconds)
	sleep (0.5)   -- let the plug-in's own announcements settle, as they would while a musician works
	local e = Session:simple_export ()
	e:set_folder (out:match ("(.*)/"))
	e:set_name (out:match (".*/(.*)%.wav$"))
	e:set_range (0, math.floor (rate * seconds))
	if not e:set_preset (wav_at_session_rate) then fail ("no WAV export preset") end
	if not e:run_export () then fail ("export failed") end
	-- run.sh reads this: a heap Ardour's export corrupted may be found later.
	print ("zarvo: exported")
end

if command == "render" then
	local _, proc = new_session (arg[3] .. ".session", true, arg[4])
	set (proc, values.chorus_off)
	set (proc, values.reverb_off)
	export (arg[3], 2.5)

elseif command == "save" then
	local _, proc = new_session (arg[3], true, arg[4])
	local plug = proc:to_insert ():plugin (0)
	local preset = plug:preset_by_label ("Wave Pluck")
	if not preset or not plug:load_preset (preset) then fail ("cannot load the program Wave Pluck") end
	sleep (0.5)
	for _, v in ipairs (edits) do set (proc, v) end
	sleep (0.5)
	Session:save_state ("", false, false, false, false, false)

elseif command == "reopen" then
	assert (load_session (arg[3], "zarvo"), "cannot open " .. arg[3])
	local _, proc = instrument ()
	sleep (0.5)
	if format == "VST3" then
		-- LV2 properties start at 0 in Ardour's controls until the plug-in reports them.
		for _, v in ipairs ({ values.cutoff_1000, values.volume_m9, values.chorus_off, values.reverb_off, values.reso_pluck }) do
			local got = control (proc, v):get_value ()
			if math.abs (got - v[format]) > 1e-4 then
				fail (string.format ("%s reopened as %g, saved as %g", v.id, got, v[format]))
			end
		end
	end
	export (arg[4], 2.5)
	-- A snapshot of its own, so that running this again after a crash in
	-- Ardour's export code starts from the session as it was.
	if arg[5] == "save" then Session:save_state ("resaved", false, false, false, false, false) end

elseif command == "automate" then
	local _, proc = new_session (arg[3] .. ".session", false)
	for _, v in ipairs ({ values.chorus_off, values.reverb_off, values.delay_off, values.osc_b_off, values.one_voice, values.saw }) do
		set (proc, v)
	end
	-- One second dark and an octave lower, then one second bright and an octave up.
	for _, pair in ipairs ({ { values.cutoff_400, values.cutoff_8000 }, { values.octave_0, values.octave_up } }) do
		local ac = control (proc, pair[1])
		local list = ac:alist ()
		-- The lists count in beats (1920 ticks a beat): the step's two points
		-- must lie more than a tick apart.
		list:add (Temporal.timepos_t (0), pair[1][format], false, false)
		list:add (Temporal.timepos_t (rate - 100), pair[1][format], false, false)
		list:add (Temporal.timepos_t (rate), pair[2][format], false, false)
		ac:set_automation_state (ARDOUR.AutoState.Play)
	end
	export (arg[3], 2.5)

else
	fail ("unknown command " .. tostring (command))
end
