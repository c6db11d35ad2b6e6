% Shrinkage: directional shrinkage of complex fields (MATLAB and GNU Octave)
% Version 1.3.0 26-Dec-2026
%
% Functions
%   shrink  - First-degree directional shrinkage over 50 fixed directions.
%   brevane - Second-degree directional shrinkage over n directions.
%   corbiel - Weighted second-degree directional shrinkage over n directions.
%   tamzolt - Third-degree directional shrinkage over n directions.
%
% Each function takes complex double M-by-N matrices of the partial
% derivatives of a field and scalars, and returns the shrunk components as
% complex conjugates; "help shrink" and the others give the calls, arguments,
% outputs and messages.
%
% Install (the files of a release, which make release writes into dist/):
%   MATLAB: unzip shrinkage-<version>-matlab.zip and add one folder to the
%   path (addpath): shrinkage/ for MATLAB R2018a and later
%   (interleaved-complex files), or shrinkage/R2017b_and_older/ for MATLAB
%   R2017b and older (separate-complex files).
%   GNU Octave: pkg install shrinkage-<version>.tar.gz, then pkg load
%   shrinkage (native Octave functions, built from source at install).
%   From source (shrinkage-<version>-src.tar.gz): build_shrinkage, in its
%   matlab/ folder, in either host.
%
% Copyright (c) 2026, The shrinkage authors. BSD-3-Clause licence (LICENSE).
