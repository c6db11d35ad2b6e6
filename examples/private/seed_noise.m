function seed_noise(seed)
% Seeds the noise generator of the worked examples, in Octave and in MATLAB alike.
% Octave's generators take a state; MATLAB's rng selects and seeds one.
if exist('OCTAVE_VERSION', 'builtin')
  randn('state', seed);
else
  rng(seed, 'twister');
end
end
