ardour {
	["type"]    = "dsp",
	name        = "Zarvo Test Notes",
	category    = "Test",
	license     = "GPL-3.0-or-later",
	description = [[Plays fixed notes at fixed timeline positions, so that a render of the session can be compared with one made without a host.]]
}

-- Chord 1: C3 E3 G3 C4 from 0.1 s for 1 s. Chord 0: C3 alone from 0.1 s for 2 s.
-- Controller 1: controller 74 at 40 just before the notes.
function dsp_ioconfig () return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 } } end
function dsp_params ()
	return { { ["type"] = "input", name = "Chord", min = 0, max = 1, default = 1, integer = true },
	         { ["type"] = "input", name = "Controller", min = 0, max = 1, default = 0, integer = true } }
end

local rate = 48000
function dsp_init (r) rate = r end

function dsp_run (_, _, n_samples)
	if not Session:transport_rolling () then return end
	local chord = CtrlPorts:array ()[1] > 0.5
	local controller = CtrlPorts:array ()[2] > 0.5
	local notes = chord and { 48, 52, 55, 60 } or { 48 }
	local on, off = math.floor (rate / 10), math.floor (rate / 10) + (chord and rate or 2 * rate)
	local pos = Session:transport_sample ()
	local m = 1
	local function at (t, status, note, value)
		if t >= pos and t < pos + n_samples then
			midiout[m] = { time = t - pos + 1, data = { status, note, value or (status == 0x90 and 100 or 0) } }
			m = m + 1
		end
	end
	if controller then at (on, 0xB0, 74, 40) end
	for _, n in ipairs (notes) do at (on, 0x90, n) end
	for _, n in ipairs (notes) do at (off, 0x80, n) end
end
