ardour {
	["type"] = "dsp",
	name = "Velmora Check Sink",
	category = "Utility",
	license = "GPL-3.0-or-later",
	author = "Velmora tests",
	description = [[Counts the samples that continue the Velmora Check Source's pattern exactly, and the ones that do not.]]
}

-- Shared memory, read by the check: [0] samples that continue the pattern, [1] samples that do
-- not. After a sample that does not, it takes up the pattern again from the next one it knows.

function dsp_ioconfig ()
	return { { audio_in = 2, audio_out = 2 } }
end

local MULT = 2654435761
local SPAN = 16777216
local HALF = 8388608
local INVERSE = MULT % SPAN -- made the inverse of MULT modulo 2^24 below
for _ = 1, 5 do INVERSE = (INVERSE * (2 - MULT * INVERSE)) % SPAN end

local expected = nil -- the k the next sample should carry, once locked

local good, bad = 0, 0

function dsp_init (rate)
	local shm = self:shmem ()
	shm:allocate (2)
	shm:atomic_set_int (0, 0)
	shm:atomic_set_int (1, 0)
end

local function pattern (k, c)
	return ((k * MULT + c * 977) % SPAN - HALF) / HALF
end

local function k_of (value)
	local step = value * HALF + HALF
	if step ~= math.floor (step) or step < 0 or step >= SPAN then return nil end
	return (((math.floor (step) - 977) % SPAN) * INVERSE) % SPAN
end

function dsp_run (ins, outs, n_samples)
	local left = ins[1]:array ()
	local right = ins[2]:array ()
	for i = 1, n_samples do
		if expected ~= nil and left[i] == pattern (expected, 1) and right[i] == pattern (expected, 2) then
			good = good + 1
			expected = (expected + 1) % SPAN
		else
			if expected ~= nil then bad = bad + 1 end
			local k = k_of (left[i])
			expected = k and (k + 1) % SPAN or nil
		end
	end
	local shm = self:shmem ()
	shm:atomic_set_int (0, good)
	shm:atomic_set_int (1, bad)
	for c = 1, #outs do
		ARDOUR.DSP.memset (outs[c], 0, n_samples)
	end
end
