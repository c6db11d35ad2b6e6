% Checks of the examples' NIfTI-1 reader on files written here: data types, byte orders, scaling, layouts and refusals.
function read_nifti1_test(root)
  addpath(fullfile(root, 'examples'));
  work = tempname();
  mkdir(work);
  cleaner = onCleanup(@() remove_tree(work)); %#ok<NASGU>
  % The reader unpacks gzipped files under tempdir: point that at a private
  % folder, which must be empty again at the end.
  scratch = fullfile(work, 'scratch');
  mkdir(scratch);
  old_tmpdir = getenv('TMPDIR');
  restore = onCleanup(@() setenv('TMPDIR', old_tmpdir)); %#ok<NASGU>
  setenv('TMPDIR', scratch);

  % Values every integer type holds, and a fraction for the float types.
  base = reshape([0 1 2 3 5 8 13 21 34 55 89 100], [3 2 2]);

  % datatype, precision, bitpix, endian, slope, inter, layout, gz, values
  cases = {
    2,    'uint8',    8, 'ieee-le', 0,   0,  'n+1', false, base
    4,    'int16',   16, 'ieee-be', 0,   0,  'n+1', false, base - 50
    8,    'int32',   32, 'ieee-le', 2,  -3,  'n+1', true,  base * 1000 - 7
    16,   'float32', 32, 'ieee-be', 1,   0,  'n+1', true,  base / 4
    64,   'float64', 64, 'ieee-le', 0.5, 10, 'ni1', false, base / 3
    256,  'int8',     8, 'ieee-be', 0,   0,  'ni1', true,  base - 60
    512,  'uint16',  16, 'ieee-le', 0,   0,  'n+1', false, base * 600
    768,  'uint32',  32, 'ieee-be', 0,   0,  'n+1', false, base * 1e7
    1024, 'int64',   64, 'ieee-le', 0,   0,  'n+1', true,  -base
    };
  for i = 1:size(cases, 1)
    [dt, prec, bits, endian, slope, inter, layout, gz, values] = cases{i, :};
    name = fullfile(work, sprintf('case%d', i));
    path = write_nifti1(name, values, dt, prec, bits, endian, slope, inter, layout, gz);
    [img, hdr] = read_nifti1(path);
    stored = double(cast(values, class_of(prec)));
    expected = stored;
    if slope ~= 0
      expected = stored * slope + inter;
    end
    label = sprintf('case %d (%s, %s, %s%s)', i, prec, endian, layout, ifelse(gz, ', gz', ''));
    assert(isequal(size(img), size(values)), '%s: size', label);
    assert(isequal(img, expected), '%s: values', label);
    assert(hdr.datatype == dt && hdr.bitpix == bits && strcmp(hdr.magic, layout) && ...
           strcmp(hdr.endian, endian), '%s: header fields', label);
  end

  % A 2-D image keeps its two dimensions.
  path = write_nifti1(fullfile(work, 'flat'), magic(4), 4, 'int16', 16, 'ieee-le', 0, 0, 'n+1', false);
  assert(isequal(read_nifti1(path), magic(4)), '2-D image');

  % Refusals: each bad file gives its error identifier.
  good = write_nifti1(fullfile(work, 'good'), base, 2, 'uint8', 8, 'ieee-le', 0, 0, 'n+1', false);
  bytes = read_bytes(good);
  bad = {
    'not NIfTI at all',   uint8('just some text that is not an image header at all'), 'read_nifti1:notNifti1'
    'wrong header size',  patch(bytes, 1, typecast(int32(540), 'uint8')),              'read_nifti1:notNifti1'
    'wrong magic',        patch(bytes, 345, uint8('n+2')),                              'read_nifti1:notNifti1'
    'complex datatype',   patch(bytes, 71, typecast(int16(32), 'uint8')),               'read_nifti1:unsupported'
    'bitpix mismatch',    patch(bytes, 73, typecast(int16(16), 'uint8')),               'read_nifti1:badFile'
    'truncated data',     bytes(1:end-3),                                               'read_nifti1:badFile'
    'dim(1) out of range', patch(bytes, 41, typecast(int16(9), 'uint8')),              'read_nifti1:badFile'
    };
  for i = 1:size(bad, 1)
    path = fullfile(work, sprintf('bad%d.nii', i));
    write_bytes(path, bad{i, 2});
    expect_error(@() read_nifti1(path), bad{i, 3}, bad{i, 1});
  end
  % Gzipped junk is refused after unpacking.
  junk = fullfile(work, 'junk.nii');
  write_bytes(junk, uint8(1:200));
  gzip(junk);
  expect_error(@() read_nifti1([junk '.gz']), 'read_nifti1:notNifti1', 'gzipped junk');
  expect_error(@() read_nifti1(fullfile(work, 'missing.nii')), 'read_nifti1:badFile', 'missing file');
  % A header whose image file is missing.
  pair = write_nifti1(fullfile(work, 'lonely'), base, 2, 'uint8', 8, 'ieee-le', 0, 0, 'ni1', false);
  delete(fullfile(work, 'lonely.img'));
  expect_error(@() read_nifti1(pair), 'read_nifti1:badFile', 'missing image file');

  % Gzipped files that do not unpack: refused by the reader, and neither the
  % private folder nor the copy in it is left under tempdir.
  whole = fullfile(work, 'whole.nii');
  write_bytes(whole, bytes);
  gzip(whole);
  packed = read_bytes([whole '.gz']);
  not_unpacked = {
    'truncated gzip data',      packed(1:floor(end / 2))
    'gzip header only',         packed(1:10)
    'not gzip data',            uint8('plain bytes, not gzip data, under a .gz name')
    'empty file',               uint8([])
    };
  for i = 1:size(not_unpacked, 1)
    path = fullfile(work, sprintf('unpack%d.nii.gz', i));
    write_bytes(path, not_unpacked{i, 2});
    label = not_unpacked{i, 1};
    before = entries_of(scratch);
    message = expect_error(@() read_nifti1(path), 'read_nifti1:badFile', label);
    assert(~isempty(strfind(message, 'cannot unpack')), '%s: message "%s" does not say it cannot unpack', label, message);
    after = entries_of(scratch);
    assert(isequal(after, before), '%s: left under tempdir: %s', label, strjoin(setdiff(after, before), ' '));
  end

  % Every call unpacks into a folder of its own under tempdir, so that two
  % readers at once never share one: a stand-in gunzip (first on the path)
  % records the folder of each call. Two calls, one of them a header/image
  % pair (both files in one folder), must give two different folders, each
  % under tempdir, each gone when its call returns.
  hook = fullfile(work, 'hook');
  mkdir(hook);
  write_gunzip_recorder(fullfile(hook, 'gunzip.m'));
  global read_nifti1_test_folders
  read_nifti1_test_folders = {};
  state = warning('off', 'all');
  addpath(hook);
  unhook = onCleanup(@() restore_path(hook, state)); %#ok<NASGU>
  single = write_nifti1(fullfile(work, 'single'), base, 2, 'uint8', 8, 'ieee-le', 0, 0, 'n+1', true);
  paired = write_nifti1(fullfile(work, 'paired'), base, 2, 'uint8', 8, 'ieee-le', 0, 0, 'ni1', true);
  assert(isequal(read_nifti1(single), base), 'gzipped file through the recording gunzip');
  first = read_nifti1_test_folders;
  assert(isequal(read_nifti1(paired), base), 'gzipped pair through the recording gunzip');
  second = read_nifti1_test_folders(numel(first) + 1:end);
  clear unhook;
  assert(numel(first) == 1 && numel(second) == 2, 'gunzip ran %d and %d times, expected 1 and 2', ...
         numel(first), numel(second));
  assert(strcmp(second{1}, second{2}), 'one call unpacked into two folders: %s and %s', second{1}, second{2});
  assert(~strcmp(first{1}, second{1}), 'two calls unpacked into the same folder %s', first{1});
  for f = [first second]
    assert(strncmp(f{1}, [scratch filesep], numel(scratch) + 1), 'unpacked into %s, not under tempdir %s', f{1}, scratch);
    assert(~exist(f{1}, 'dir'), 'the folder %s is left after its call', f{1});
  end

  % A file that cannot be opened at one of the reader's three opens (the
  % byte-order probe, the header, the voxels): a stand-in fopen (first on the
  % path) refuses the k-th open of that file. Each gives the reader's error,
  % and no file is left open.
  opener = fullfile(work, 'opener');
  mkdir(opener);
  write_failing_fopen(fullfile(opener, 'fopen.m'));
  global read_nifti1_test_refused_open
  target = write_nifti1(fullfile(work, 'opened'), base, 2, 'uint8', 8, 'ieee-le', 0, 0, 'n+1', false);
  state = warning('off', 'all');
  addpath(opener);
  unhook = onCleanup(@() restore_path(opener, state)); %#ok<NASGU>
  open_before = numel(fopen('all'));
  for k = 1:3
    read_nifti1_test_refused_open = struct('path', target, 'at', k, 'seen', 0);
    message = expect_error(@() read_nifti1(target), 'read_nifti1:badFile', sprintf('open %d of the file refused', k));
    assert(~isempty(strfind(message, 'cannot open')), 'open %d refused: message "%s" does not say it cannot open', k, message);
    assert(numel(fopen('all')) == open_before, 'open %d refused: %d files left open', k, numel(fopen('all')) - open_before);
  end
  read_nifti1_test_refused_open = struct('path', target, 'at', 4, 'seen', 0);
  assert(isequal(read_nifti1(target), base), 'read through the stand-in fopen');
  assert(read_nifti1_test_refused_open.seen == 3, 'the reader opened the file %d times, expected 3', ...
         read_nifti1_test_refused_open.seen);
  clear unhook;

  % Neither the files read nor the refused ones left unpacked copies behind.
  left = dir(scratch);
  left = left(~ismember({left.name}, {'.', '..'}));
  assert(isempty(left), 'unpacked files left under tempdir: %s', strjoin({left.name}, ' '));

  fprintf('read_nifti1_test: %d files read, %d refused as expected\n', size(cases, 1) + 1, size(bad, 1) + 3 + size(not_unpacked, 1));
end

% Writes values as a NIfTI-1 file: 'n+1' gives name.nii, 'ni1' gives
% name.hdr with name.img; gz gzips what was written. Returns the header path.
function path = write_nifti1(name, values, datatype, prec, bitpix, endian, slope, inter, layout, gz)
  dim = ones(1, 8);
  dim(1) = ndims(values);
  dim(2:dim(1) + 1) = size(values);
  if strcmp(layout, 'n+1')
    path = [name '.nii'];
    offset = 352;
  else
    path = [name '.hdr'];
    offset = 0;
  end
  fid = fopen(path, 'w', endian);
  fwrite(fid, 348, 'int32');
  fwrite(fid, zeros(1, 36), 'uint8');            % data_type .. dim_info
  fwrite(fid, dim, 'int16');                      % dim[8] at 40
  fwrite(fid, zeros(1, 3), 'float32');            % intent_p1..3
  fwrite(fid, 0, 'int16');                        % intent_code
  fwrite(fid, datatype, 'int16');                 % at 70
  fwrite(fid, bitpix, 'int16');                   % at 72
  fwrite(fid, 0, 'int16');                        % slice_start
  fwrite(fid, [1 1 1 1 0 0 0 0], 'float32');      % pixdim at 76
  fwrite(fid, offset, 'float32');                 % vox_offset at 108
  fwrite(fid, [slope inter], 'float32');          % at 112, 116
  fwrite(fid, zeros(1, 344 - 120), 'uint8');      % the rest, up to magic
  fwrite(fid, [uint8(layout) 0], 'uint8');         % magic at 344
  if strcmp(layout, 'n+1')
    fwrite(fid, zeros(1, 4), 'uint8');            % no extensions
    fwrite(fid, values(:), prec);
    fclose(fid);
  else
    fclose(fid);
    fid = fopen([name '.img'], 'w', endian);
    fwrite(fid, values(:), prec);
    fclose(fid);
  end
  if gz
    gzip(path);
    delete(path);
    if strcmp(layout, 'ni1')
      gzip([name '.img']);
      delete([name '.img']);
    end
    path = [path '.gz'];
  end
end

function c = class_of(prec)
  c = strrep(prec, 'float32', 'single');
  c = strrep(c, 'float64', 'double');
end

function out = ifelse(cond, a, b)
  if cond
    out = a;
  else
    out = b;
  end
end

function b = read_bytes(path)
  fid = fopen(path, 'r');
  b = fread(fid, Inf, 'uint8=>uint8').';
  fclose(fid);
end

function write_bytes(path, b)
  fid = fopen(path, 'w');
  fwrite(fid, b, 'uint8');
  fclose(fid);
end

% Bytes with those from position at (1-based) replaced; the numbers written
% are little endian, as the file is.
function b = patch(b, at, with)
  b(at:at + numel(with) - 1) = with;
end

function message = expect_error(f, id, label)
  try
    f();
  catch err
    assert(strcmp(err.identifier, id), '%s: error %s (%s), expected %s', ...
           label, err.identifier, err.message, id);
    message = err.message;
    return;
  end
  error('read_nifti1_test:noError', '%s: no error raised', label);
end

function remove_tree(d)
  entries = dir(d);
  for i = 1:numel(entries)
    name = entries(i).name;
    if ~entries(i).isdir
      delete(fullfile(d, name));
    elseif ~strcmp(name, '.') && ~strcmp(name, '..')
      remove_tree(fullfile(d, name));
    end
  end
  rmdir(d);
end

% The names in folder d, '.' and '..' left out, sorted.
function names = entries_of(d)
  listing = dir(d);
  names = sort({listing.name});
  names = names(~ismember(names, {'.', '..'}));
end

% A gunzip(file, folder) that records the folder in the global
% read_nifti1_test_folders and unpacks with the gzip program.
function write_gunzip_recorder(path)
  fid = fopen(path, 'w');
  fprintf(fid, '%s\n', ...
    '% Test stand-in for gunzip: records the output folder of each call, then unpacks with gzip.', ...
    'function files = gunzip(gz, folder)', ...
    '  global read_nifti1_test_folders', ...
    '  read_nifti1_test_folders{end + 1} = folder;', ...
    '  [~, name] = fileparts(gz);', ...
    '  files = {fullfile(folder, name)};', ...
    '  [status, out] = system(sprintf(''gzip -dc "%s" > "%s"'', gz, files{1}));', ...
    '  if status ~= 0', ...
    '    error(''gunzip: %s: %s'', gz, out);', ...
    '  end', ...
    'end');
  fclose(fid);
end

% An fopen that refuses the k-th open of one file (the global
% read_nifti1_test_refused_open: path, at = k, seen counts the opens) and
% passes every other call to the built-in fopen.
function write_failing_fopen(path)
  fid = fopen(path, 'w');
  fprintf(fid, '%s\n', ...
    '% Test stand-in for fopen: refuses one open of one file, passes everything else on.', ...
    'function varargout = fopen(varargin)', ...
    '  global read_nifti1_test_refused_open', ...
    '  r = read_nifti1_test_refused_open;', ...
    '  if ~isempty(r) && ischar(varargin{1}) && strcmp(varargin{1}, r.path)', ...
    '    read_nifti1_test_refused_open.seen = r.seen + 1;', ...
    '    if r.seen + 1 == r.at', ...
    '      varargout = {-1, ''refused by the test''};', ...
    '      return;', ...
    '    end', ...
    '  end', ...
    '  varargout = cell(1, max(nargout, 1));', ...
    '  [varargout{:}] = builtin(''fopen'', varargin{:});', ...
    'end');
  fclose(fid);
end

function restore_path(hook, state)
  rmpath(hook);
  warning(state);
end
