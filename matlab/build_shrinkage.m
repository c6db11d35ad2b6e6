function folder = build_shrinkage(varargin)
% BUILD_SHRINKAGE  Builds the functions shrink, brevane, corbiel and tamzolt (MATLAB or GNU Octave).
%
%   build_shrinkage
%   build_shrinkage(FOLDER)
%   build_shrinkage(FOLDER, NAMES)
%   build_shrinkage(..., '-mex')
%   build_shrinkage(..., '-separate')
%   FOLDER = build_shrinkage(...)
%   FILES = build_shrinkage('-list', NAME)
%   NAMES = build_shrinkage('-list')
%   build_shrinkage('-docstring', NAME, FILE)
%
%   Compiles the four functions from the C++ sources of this repository with
%   the compiler that the running host selects, and puts them in FOLDER.
%   Works from any current folder; the folders' names may have spaces and
%   non-ASCII letters. In MATLAB they are MEX files; in GNU
%   Octave they are native Octave functions (.oct files) by default, and
%   MEX files (.mex) with '-mex'.
%
%   FOLDER  where the files go; created if missing. Default: the folder
%           that holds this script (the repository's matlab/ folder), where
%           the help files shrink.m, brevane.m, corbiel.m and tamzolt.m are.
%           When FOLDER is another folder, those help files are copied into
%           it, so that FOLDER alone on the path gives the functions and
%           their help (a MEX or .oct file takes precedence over a .m file
%           of the same name in the same folder; the host shows that .m
%           file's comments as a MEX file's help, and a .oct file carries
%           the same text as its own; `test NAME` in Octave runs the .m
%           file's self-tests).
%   NAMES   optional function name or cell array of names to build, a subset
%           of {'shrink','brevane','corbiel','tamzolt'}. Default: all four.
%   '-list' returns, without building, the absolute names of the source
%           files of function NAME in build order, one cell per file.
%           Without NAME, the names of the functions, one cell each.
%   '-docstring'  writes, without building, the C++ header that gives
%           function NAME's .oct file its help text (the help file's text)
%           to FILE; the Octave build makes it by itself.
%   '-mex'  (Octave, anywhere in the arguments) builds MEX files instead of
%           .oct files, in the default complex form.
%   '-separate'  (anywhere in the arguments) builds MEX files of the
%           separate-complex form instead of the default; '-interleaved'
%           asks for the interleaved form explicitly. In Octave both imply
%           '-mex'.
%
%   Native Octave functions (.oct). They read their arguments in place and
%   hand their outputs to Octave without a copy, which a MEX file in Octave
%   cannot (Octave copies every output of a MEX file, and every complex
%   argument of a separate-complex one); same checks, messages, outputs and
%   bits as the MEX files.
%
%   Complex form of MEX files. MATLAB R2018a and later and Octave 7 and
%   later store complex arrays interleaved (re, im pairs); by default the
%   MEX files are built for that API (-R2018a, 64-bit dimensions) and read
%   the host's arrays in place. The separate-complex form (-R2017b
%   -compatibleArrayDims: separate real and imaginary arrays, 32-bit
%   dimensions) is what older hosts have and what the pre-built files of
%   the release zip's R2017b_and_older/ folder use (those of its top folder
%   are interleaved); on the newer hosts it works too, but the host then
%   copies every complex argument and output into and out of separate
%   arrays. Both forms give the same bits. Older MATLAB and Octave releases
%   get the separate form by default.
%
%   MATLAB: mex -R2018a (interleaved) or mex -R2017b -compatibleArrayDims
%   (separate) with, by the selected C++ compiler,
%     MinGW-w64  CXXFLAGS += -O2 -ffp-contract=off -fno-math-errno
%                -Wa,-muse-unaligned-vector-move; LDFLAGS += -static-libgcc
%                -static-libstdc++ (no MinGW runtime DLL is needed)
%     GCC        CXXFLAGS += -O2 -ffp-contract=off -fno-math-errno
%     Xcode      CXXFLAGS += -O2 -ffp-contract=off (Intel and Apple-silicon
%                Macs alike: mexext mexmaci64 or mexmaca64)
%     MSVC       COMPFLAGS += /O2 /fp:precise (untested: no MSVC has compiled
%                this code; prefer MinGW-w64)
%   Choose the compiler first with  mex -setup C++ .
%   GNU Octave: mkoctfile (mkoctfile --mex for MEX files, with -R2018a for
%   the interleaved form) and the same GCC flags.
%   Results are bit-exact only without contraction into fused multiply-add
%   and without fast math; never add -ffast-math, -Ofast, -mfma, /fp:fast or
%   /fp:contract.
%
%   Example:
%     build_shrinkage                        % .oct (Octave) or MEX files into matlab/
%     build_shrinkage('/tmp/sep', '-separate')  % separate-complex MEX files there
%     addpath(fileparts(which('build_shrinkage')))
%     help brevane
%
%   See also shrink, brevane, corbiel, tamzolt.

here = fileparts(mfilename('fullpath'));
root = fileparts(here);

% The functions and their sources, from functions/list.txt (which says what
% its lines mean): the core and the frame go into every function, then the
% function's own source and its kernel paths.
[core, paths, all_names] = readList(fullfile(root, 'functions', 'list.txt'));
function_sources = @(name) [core, {['functions/' name '.cpp']}, ...
                            cellfun(@(p) ['simd/' name '_' p '.cpp'], paths, 'UniformOutput', false)];

% The form options may stand anywhere; the rest are FOLDER and NAMES.
in_octave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
interleaved = interleavedByDefault(in_octave);
native = in_octave;
rest = {};
for i = 1:numel(varargin)
  option = varargin{i};
  if ischar(option) && strcmp(option, '-separate')
    interleaved = false;
    native = false;
  elseif ischar(option) && strcmp(option, '-interleaved')
    interleaved = true;
    native = false;
  elseif ischar(option) && strcmp(option, '-mex')
    native = false;
  else
    rest{end + 1} = option; %#ok<AGROW>
  end
end
folder = [];
names = [];
if numel(rest) >= 1
  folder = rest{1};
end
if numel(rest) >= 2
  names = rest{2};
end
if ischar(folder) && strcmp(folder, '-docstring')
  if numel(rest) ~= 3 || ~ischar(names) || ~any(strcmp(names, all_names)) || ~ischar(rest{3})
    error('build_shrinkage:arguments', 'build_shrinkage: -docstring needs one of %s and a file name', ...
          strjoin(all_names, ', '));
  end
  writeDocstringHeader(fullfile(here, [names '.m']), rest{3});
  clear folder;
  return;
end
if numel(rest) > 2
  error('build_shrinkage:arguments', 'build_shrinkage: at most FOLDER, NAMES and a form option');
end

if ischar(folder) && strcmp(folder, '-list')
  if numel(rest) == 1
    folder = all_names;
    return;
  end
  if ~ischar(names) || ~any(strcmp(names, all_names))
    error('build_shrinkage:unknownName', 'build_shrinkage: -list needs one of %s', strjoin(all_names, ', '));
  end
  folder = cellfun(@(s) fullfile(root, s), function_sources(names), 'UniformOutput', false);
  return;
end
if isempty(folder)
  folder = here;
end

if isempty(names)
  names = all_names;
elseif ischar(names)
  names = {names};
end
unknown = setdiff(names, all_names);
if ~isempty(unknown)
  error('build_shrinkage:unknownName', 'build_shrinkage: no function named %s; the functions are %s', ...
        unknown{1}, strjoin(all_names, ', '));
end

if ~exist(folder, 'dir')
  [ok, message] = mkdir(folder);
  if ~ok
    error('build_shrinkage:folder', 'build_shrinkage: cannot create %s: %s', folder, message);
  end
end
folder = canonicalFolder(folder);
here = canonicalFolder(here);

if native
  build = octaveNativeBuilder(root, here);
  extension = 'oct';
elseif in_octave
  build = octaveBuilder(root, interleaved);
  extension = mexext;
else
  build = matlabBuilder(root, interleaved);
  extension = mexext;
end

for i = 1:numel(names)
  name = names{i};
  % A loaded MEX or .oct file is unloaded first: MATLAB keeps it open (on
  % Windows the file cannot be replaced), and both hosts would go on calling
  % the old one.
  if in_octave
    clear('-f', name);
  else
    clear(name);
  end
  build(name, function_sources(name), folder);
end
% The help files go beside the built files.
if ~strcmp(folder, here)
  for i = 1:numel(names)
    help_file = fullfile(here, [names{i} '.m']);
    [ok, message] = copyfile(help_file, folder);
    if ~ok
      error('build_shrinkage:copy', 'build_shrinkage: cannot copy %s to %s: %s', help_file, folder, message);
    end
  end
end

% The folder may already be on the path, with only the help files seen so
% far: the hosts' path caches must see the new files.
rehash;

built = cellfun(@(n) [n '.' extension], names, 'UniformOutput', false);
forms = {'separate complex', 'interleaved complex'};
if native
  form = 'native Octave functions';
else
  form = forms{1 + interleaved};
end
fprintf('build_shrinkage: built %s (%s) in %s\n', strjoin(built, ', '), form, folder);
if nargout == 0
  clear folder;
end
end

function [core, paths, names] = readList(list)
% The core files, kernel paths and function names of the list LIST.
text = fileread(list);
core = {};
paths = {};
names = {};
for line = regexp(text, '[^\r\n]+', 'match')
  words = regexp(line{1}, '\S+', 'match');
  if isempty(words) || words{1}(1) == '#'
    continue;
  end
  switch words{1}
    case 'core'
      core = [core, words(2:end)]; %#ok<AGROW>
    case 'paths'
      paths = [paths, words(2:end)]; %#ok<AGROW>
    case 'function'
      names = [names, words(2:end)]; %#ok<AGROW>
    otherwise
      error('build_shrinkage:list', 'build_shrinkage: %s: unknown line ''%s''', list, line{1});
  end
end
end

function interleaved = interleavedByDefault(in_octave)
% The interleaved form where the host stores complex data interleaved:
% MATLAB R2018a (9.4) and later, Octave 7 and later.
if in_octave
  interleaved = compare_versions(OCTAVE_VERSION, '7.0.0', '>=');
else
  interleaved = ~verLessThan('matlab', '9.4');
end
end

function flags = octaveFlags()
% Octave's own CXXFLAGS (from which any fast-math option is removed) and
% ours, symbols other than the entry point hidden.
base = mkoctfile('-p', 'CXXFLAGS');
base = regexprep(base, '(^|\s)(-ffast-math|-Ofast|-mfma|-ffp-contract=\S+)(?=\s|$)', ' ');
flags = strtrim([strtrim(base) ' -O2 -ffp-contract=off -fno-math-errno -fno-fast-math -fvisibility=hidden']);
end

function build = octaveBuilder(root, interleaved)
% GNU Octave's MEX files: mkoctfile --mex (-R2018a: the interleaved-complex API).
if interleaved
  api = {'--mex', '-R2018a'};
else
  api = {'--mex'};
end
build = @(name, sources, folder) octaveBuild(name, sources, folder, root, octaveFlags(), api, 'mex', '');
end

function build = octaveNativeBuilder(root, here)
% GNU Octave's native functions: mkoctfile on the Octave adapter
% (SHRINKAGE_OCTAVE_NATIVE), the docstring header made from the help file.
build = @(name, sources, folder) octaveBuild(name, sources, folder, root, octaveFlags(), ...
                                             {'-DSHRINKAGE_OCTAVE_NATIVE'}, 'oct', fullfile(here, [name '.m']));
end

function octaveBuild(name, sources, folder, root, flags, api, extension, help_file)
previous = getenv('CXXFLAGS');
setenv('CXXFLAGS', flags);
restore = onCleanup(@() restoreVariable('CXXFLAGS', previous));
% mkoctfile (Octave 7.3) quotes the names on its compile lines but not on its
% link line, which names the output and the objects (in TMPDIR): there a
% space splits a name. So it runs in FOLDER, on relative names without
% spaces: the output NAME.mex (or NAME.oct) and a private temporary folder
% (unique, since several builds may share FOLDER) for the objects, the small
% source file that -R2018a leaves there and a native function's docstring
% header, removed afterwards with FOLDER's other state.
previous_folder = pwd;
previous_tmpdir = getenv('TMPDIR');
[~, private] = fileparts(tempname());
private = ['build-' name '-' private];
cd(folder);
cleanup = onCleanup(@() restore_build_state(previous_folder, previous_tmpdir, fullfile(folder, private)));
[ok, message] = mkdir(private);
if ~ok
  error('build_shrinkage:folder', 'build_shrinkage: cannot create %s: %s', fullfile(folder, private), message);
end
setenv('TMPDIR', private);
sources = cellfun(@(s) fullfile(root, s), sources, 'UniformOutput', false);
includes = {['-I' root]};
if ~isempty(help_file)
  writeDocstringHeader(help_file, fullfile(private, 'shrinkage_docstring.h'));
  includes{end + 1} = ['-I' private];
end
target = [name '.' extension];
[output, status] = mkoctfile(api{:}, includes{:}, '-o', target, sources{:});
if status ~= 0 || ~exist(fullfile(folder, target), 'file')
  error('build_shrinkage:compile', 'build_shrinkage: building %s failed:\n%s', fullfile(folder, target), output);
end
if ~isempty(strtrim(output))
  fprintf('%s', output);
end
end

function writeDocstringHeader(help_file, header)
% The header that defines SHRINKAGE_DOCSTRING, a .oct file's help text: the
% help file's text as Octave's help shows it for the .m file, as one C++
% string literal (a line of source per line of text).
text = get_help_text(help_file);
if isempty(text)
  error('build_shrinkage:docstring', 'build_shrinkage: %s has no help text', help_file);
end
line_end = char(10);
lines = strsplit(text, line_end, 'CollapseDelimiters', false);
[fid, message] = fopen(header, 'w');
if fid < 0
  error('build_shrinkage:docstring', 'build_shrinkage: cannot write %s: %s', header, message);
end
[~, base, ext] = fileparts(help_file);
fprintf(fid, '// The help text of %s, from %s (made by build_shrinkage).\n#define SHRINKAGE_DOCSTRING', base, [base ext]);
for i = 1:numel(lines)
  line = lines{i};
  if i < numel(lines)
    line = [line line_end];
  end
  fprintf(fid, ' \\\n  "%s"', cEscape(line));
end
fprintf(fid, '\n');
fclose(fid);
end

function escaped = cEscape(text)
% A C++ string literal's contents: backslash, quote and every byte outside
% printable ASCII written as escapes (octal, three digits: no digit that
% follows can extend it).
escaped = '';
for c = double(text)
  if c == 92
    escaped = [escaped '\\'];
  elseif c == 34
    escaped = [escaped '\"'];
  elseif c == 10
    escaped = [escaped '\n'];
  elseif c < 32 || c > 126
    escaped = [escaped sprintf('\\%03o', c)];
  else
    escaped = [escaped char(c)];
  end
end
end

function restore_build_state(previous_folder, previous_tmpdir, private)
cd(previous_folder);
restoreVariable('TMPDIR', previous_tmpdir);
if exist(private, 'dir')
  confirm_recursive_rmdir(false, 'local');
  rmdir(private, 's');
end
end

function restoreVariable(name, previous)
% Gives the environment variable NAME back the value PREVIOUS that getenv
% returned before the build set it; empty means unset (getenv cannot tell an
% empty variable from a missing one, and to mkoctfile and the compilers both
% mean no value), so the variable is removed instead of being left empty.
if isempty(previous)
  unsetenv(name);
else
  setenv(name, previous);
end
end

function build = matlabBuilder(root, interleaved)
% MATLAB: the interleaved-complex API (-R2018a) or the separate-complex API
% with 32-bit dimensions, flags by the selected C++ compiler. Xcode's clang
% gets the same flags on Intel and Apple-silicon Macs (mexmaci64,
% mexmaca64): clang contracts into fused multiply-add by default on both,
% and arm64 has no other difference that a flag must undo.
config = mex.getCompilerConfigurations('C++', 'Selected');
if isempty(config)
  error('build_shrinkage:compiler', 'build_shrinkage: no C++ compiler is selected; run  mex -setup C++  first');
end
config = config(1);
short = lower(config.ShortName);
maker = lower(config.Manufacturer);
gnu_flags = '-O2 -ffp-contract=off -fno-math-errno';
if ~isempty(strfind(short, 'mingw'))
  flags = {['CXXFLAGS="$CXXFLAGS ' gnu_flags ' -Wa,-muse-unaligned-vector-move"'], ...
           'LDFLAGS="$LDFLAGS -static-libgcc -static-libstdc++"'};
elseif ~isempty(strfind(maker, 'microsoft')) || ~isempty(strfind(short, 'msvc'))
  flags = {'COMPFLAGS="$COMPFLAGS /O2 /fp:precise"'};
elseif ~isempty(strfind(maker, 'apple')) || ~isempty(strfind(short, 'clang'))
  flags = {'CXXFLAGS="$CXXFLAGS -O2 -ffp-contract=off"'};
elseif ~isempty(strfind(maker, 'gnu')) || ~isempty(strfind(short, 'g++'))
  flags = {['CXXFLAGS="$CXXFLAGS ' gnu_flags ' -fvisibility=hidden"']};
else
  error('build_shrinkage:compiler', ['build_shrinkage: unsupported C++ compiler %s (%s); ' ...
        'use MinGW-w64, MSVC, Xcode clang or GCC'], config.Name, config.ShortName);
end
fprintf('build_shrinkage: compiler %s\n', config.Name);
if interleaved
  api = {'-R2018a'};
else
  api = {'-R2017b', '-compatibleArrayDims'};
end
build = @(name, sources, folder) matlabBuild(name, sources, folder, root, api, flags);
end

function matlabBuild(name, sources, folder, root, api, flags)
% mex quotes the names of the sources, objects and output on the command
% lines that it runs (its default output folder, the current one, has spaces
% for many users), but an include folder goes onto them as given. So the
% build runs in the repository's folder, on relative source names and -I.
% (none of them has a space), and only the output folder is named in full.
previous_folder = pwd;
cd(root);
cleanup = onCleanup(@() cd(previous_folder));
mex(api{:}, flags{:}, '-I.', '-outdir', folder, '-output', name, sources{:});
end

function folder = canonicalFolder(folder)
% The absolute, canonical name of an existing folder, however it was given.
if exist('OCTAVE_VERSION', 'builtin')
  % Octave keeps relative path entries relative: changing folder would break them.
  folder = canonicalize_file_name(folder);
  return;
end
previous = pwd;
cd(folder);
folder = pwd;
cd(previous);
end
