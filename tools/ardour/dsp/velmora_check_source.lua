ardour {
	["type"] = "dsp",
	name = "Velmora Check Source",
	category = "Utility",
	license = "GPL-3.0-or-later",
	author = "Velmora tests",
	description = [[Replaces the input with a counting pattern that the Velmora Check Sink recognises sample by sample.]]
}

-- Sample k of channel c is a whole number of 2^-23 steps below 1, exact in single precision:
-- ((k * MULT + c * 977) mod 2^24 - 2^23) / 2^23. MULT is odd, so the sink can tell k from one sample.

function dsp_ioconfig ()
	return { { audio_in = 2, audio_out = 2 } }
end

local MULT = 2654435761
local SPAN = 16777216 -- 2^24
local HALF = 8388608 -- 2^23
local k = 0

function dsp_run (ins, outs, n_samples)
	for c = 1, #outs do
		local a = outs[c]:array ()
		for i = 1, n_samples do
			a[i] = (((k + i - 1) * MULT + c * 977) % SPAN - HALF) / HALF
		end
	end
	k = k + n_samples
end
