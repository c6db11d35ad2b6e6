% Shrinkage: directional shrinkage of complex fields (MEX functions)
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
% Install: unzip the release and add one folder to the path (addpath):
% shrinkage/ for MATLAB R2018a and later (interleaved-complex files), or
% shrinkage/R2017b_and_older/ for MATLAB R2017b and older (separate-complex
% files). Build from source: build_shrinkage, in the matlab/ folder of the
% source release.
%
% Copyright (c) 2026, The shrinkage authors. BSD-3-Clause licence (LICENSE).
