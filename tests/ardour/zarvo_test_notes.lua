ardour {
	["type"]    = "dsp",
	name        = "Zarvo Test Notes",
	category    = "Test",
	license     = "GPL-3.0-or-later",
	description = [[Plays fixed notes at fixed timeline positions, so that a render of the session can be compared with one made without a host.]]
}

-- Chord 1: C3 E3 G3 C4 from 0.1 s for 1 s. Chord 0: C3 alone from 0.1 s for 2 s.
-- Controller 1: controller 74 at 40 just before the notes.
-- Expressive 1: MPE and a retuned key, in the 10 ms before the notes: an MPE
-- configuration message (a lower zone of 15 channels), a tuning-standard
-- change of G3 (55) to 55.5, channel 2 bent up 12 of its 48 semitones; each
-- note then plays on a channel of its own, from 2 up.
function dsp_ioconfig () return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 } } end
function dsp_params ()
	return { { ["type"] = "input", name = "Chord", min = 0, max = 1, default = 1, integer = true },
	         { ["type"] = "input", name = "Controller", min = 0, max = 1, default = 0, integer = true },
	         { ["type"] = "input", name = "Expressive", min = 0, max = 1, default = 0, integer = true } }
end

local rate = 48000
function dsp_init (r) rate = r end

function dsp_run (_, _, n_samples)
	if not Session:transport_rolling () then return end
	local chord = CtrlPorts:array ()[1] > 0.5
	local controller = CtrlPorts:array ()[2] > 0.5
	local expressive = CtrlPorts:array ()[3] > 0.5
	local notes = chord and { 48, 52, 55, 60 } or { 48 }
	local on, off = math.floor (rate / 10), math.floor (rate / 10) + (chord and rate or 2 * rate)
	local pos = Session:transport_sample ()
	local m = 1
	local function send (t, data)
		if t >= pos and t < pos + n_samples then
			midiout[m] = { time = t - pos + 1, data = data }
			m = m + 1
		end
	end
	local function at (t, status, note, value)
		send (t, { status, note, value or ((status & 0xF0) == 0x90 and 100 or 0) })
	end
	if controller then at (on, 0xB0, 74, 40) end
	if expressive then   -- one a MIDI-file tick (1/960 s) apart, from 10 ticks before the notes
		local tick = rate // 960
		at (on - 10 * tick, 0xB0, 101, 0); at (on - 9 * tick, 0xB0, 100, 6); at (on - 8 * tick, 0xB0, 6, 15)
		send (on - 7 * tick, { 0xF0, 0x7F, 0x7F, 0x08, 0x02, 0x00, 0x01, 55, 55, 0x40, 0x00, 0xF7 })
		at (on - 6 * tick, 0xE1, 0x00, 0x50)
	end
	local function channel (i) return expressive and i or 0 end
	for i, n in ipairs (notes) do at (on, 0x90 + channel (i), n) end
	for i, n in ipairs (notes) do at (off, 0x80 + channel (i), n) end
end
