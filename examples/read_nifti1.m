% Small NIfTI-1 reader for the examples: header fields, data type, byte order and intensity scaling.
%
% [img, hdr] = read_nifti1(path)
%
%   path  a NIfTI-1 file: single-file '.nii' (magic 'n+1'), or a header/image
%         pair '.hdr'/'.img' (magic 'ni1'), either of them optionally gzipped
%         ('.nii.gz', '.hdr.gz' with '.img.gz'). Gzipped files are copied
%         into a private temporary folder and unpacked there with gunzip;
%         the folder is removed afterwards. Nothing is written beside the
%         input, so files in read-only folders can be read, and any number
%         of readers can read one file at once.
%   img   the voxel array as double, of size dim(2:dim(1)+1) of the header,
%         with the header's scaling applied (img * scl_slope + scl_inter)
%         when scl_slope is finite and non-zero, as the format prescribes.
%   hdr   struct of the header fields read: sizeof_hdr, dim, datatype,
%         bitpix, pixdim, vox_offset, scl_slope, scl_inter, descrip, magic,
%         endian ('ieee-le' or 'ieee-be').
%
% Supported data types: uint8, int8, int16, uint16, int32, uint32, int64,
% uint64, float32, float64. Complex and RGB voxels are refused with an error.
% A file that is not NIfTI-1 (wrong header size in either byte order, or a
% wrong magic string) raises the error 'read_nifti1:notNifti1'; other
% failures (also a gzipped file that does not unpack: truncated, or not gzip
% data) raise 'read_nifti1:badFile' or 'read_nifti1:unsupported'.
function [img, hdr] = read_nifti1(path)
  if ~ischar(path) || isempty(path)
    error('read_nifti1:badFile', 'read_nifti1: path must be a non-empty string');
  end
  if ~exist(path, 'file')
    error('read_nifti1:badFile', 'read_nifti1: no such file: %s', path);
  end

  % Gzipped input: unpack into a private temporary folder, which the cleanup
  % object removes (with what was unpacked into it) however this function ends.
  original = path;
  tmpdir = tempname();
  cleaner = onCleanup(@() remove_dir(tmpdir)); %#ok<NASGU>
  if is_gz(path)
    path = unpack(path, tmpdir);
  end

  hdr = read_header(path, original);

  % Single file: the voxels follow the header at vox_offset. Header/image
  % pair: they are in the '.img' file next to the header, from vox_offset.
  datapath = path;
  if strcmp(hdr.magic, 'ni1')
    datapath = image_file_of(original, tmpdir);
  end

  [prec, nbits] = precision_of(hdr.datatype);
  if hdr.bitpix ~= nbits
    error('read_nifti1:badFile', ...
          'read_nifti1: %s: bitpix %d does not match datatype %d (%d bits)', ...
          hdr.source, hdr.bitpix, hdr.datatype, nbits);
  end

  ndim = hdr.dim(1);
  sz = double(hdr.dim(2:ndim + 1));
  if any(sz < 0)
    error('read_nifti1:badFile', 'read_nifti1: %s: negative dimension in dim', hdr.source);
  end
  count = prod(sz);

  fid = fopen(datapath, 'r', hdr.endian);
  if fid < 0
    error('read_nifti1:badFile', 'read_nifti1: cannot open %s', datapath);
  end
  closer = onCleanup(@() fclose(fid)); %#ok<NASGU>
  if fseek(fid, hdr.vox_offset, 'bof') ~= 0
    error('read_nifti1:badFile', 'read_nifti1: %s: vox_offset %d is past the end', ...
          hdr.source, hdr.vox_offset);
  end
  [data, got] = fread(fid, count, [prec '=>double']);
  clear closer;  % closes the file before the temporary folder goes
  if got ~= count
    error('read_nifti1:badFile', 'read_nifti1: %s: %d voxels expected, %d found', ...
          hdr.source, count, got);
  end
  if numel(sz) == 1
    sz = [sz 1];
  end
  img = reshape(data, sz);

  % The format: scaling applies when scl_slope is non-zero (and a number).
  if isfinite(hdr.scl_slope) && hdr.scl_slope ~= 0
    img = img * double(hdr.scl_slope) + double(hdr.scl_inter);
  end
end

function hdr = read_header(path, original)
  % Byte order: sizeof_hdr is 348 when read in the file's order. Try little
  % endian first, then big endian; neither means the file is not NIfTI-1.
  endian = '';
  for e = {'ieee-le', 'ieee-be'}
    fid = fopen(path, 'r', e{1});
    if fid < 0
      error('read_nifti1:badFile', 'read_nifti1: cannot open %s', path);
    end
    [n, got] = fread(fid, 1, 'int32=>double');
    fclose(fid);
    if got == 1 && n == 348
      endian = e{1};
      break;
    end
  end
  if isempty(endian)
    error('read_nifti1:notNifti1', ...
          'read_nifti1: %s is not a NIfTI-1 file (header size is not 348 in either byte order)', original);
  end

  fid = fopen(path, 'r', endian);
  if fid < 0
    error('read_nifti1:badFile', 'read_nifti1: cannot open %s', path);
  end
  closer = onCleanup(@() fclose(fid)); %#ok<NASGU>
  raw = fread(fid, 348, 'uint8=>uint8');
  if numel(raw) < 348
    error('read_nifti1:notNifti1', 'read_nifti1: %s is not a NIfTI-1 file (shorter than its 348-byte header)', original);
  end

  hdr.source = original;
  hdr.endian = endian;
  hdr.sizeof_hdr = 348;
  hdr.dim        = field(fid, 40,  'int16',   8);
  hdr.datatype   = field(fid, 70,  'int16',   1);
  hdr.bitpix     = field(fid, 72,  'int16',   1);
  hdr.pixdim     = field(fid, 76,  'float32', 8);
  hdr.vox_offset = field(fid, 108, 'float32', 1);
  hdr.scl_slope  = field(fid, 112, 'float32', 1);
  hdr.scl_inter  = field(fid, 116, 'float32', 1);
  hdr.descrip    = deblank(char(raw(149:228).'));
  magic = raw(345:348).';
  hdr.magic = char(magic(1:3));

  % Magic: 'n+1' then NUL for a single file, 'ni1' then NUL for a pair.
  if magic(4) ~= 0 || ~(strcmp(hdr.magic, 'n+1') || strcmp(hdr.magic, 'ni1'))
    error('read_nifti1:notNifti1', ...
          'read_nifti1: %s is not a NIfTI-1 file (magic is not ''n+1'' or ''ni1'')', original);
  end
  if hdr.dim(1) < 1 || hdr.dim(1) > 7
    error('read_nifti1:badFile', 'read_nifti1: %s: dim(1) = %d, expected 1 to 7', original, hdr.dim(1));
  end
  if strcmp(hdr.magic, 'n+1') && hdr.vox_offset < 348
    error('read_nifti1:badFile', 'read_nifti1: %s: vox_offset %g lies inside the header', original, hdr.vox_offset);
  end
  if hdr.vox_offset ~= fix(hdr.vox_offset) || hdr.vox_offset < 0
    error('read_nifti1:badFile', 'read_nifti1: %s: vox_offset %g is not a byte position', original, hdr.vox_offset);
  end
end

function v = field(fid, offset, prec, count)
  fseek(fid, offset, 'bof');
  v = fread(fid, count, [prec '=>double']).';
end

function [prec, nbits] = precision_of(datatype)
  % NIfTI-1 datatype codes and the matching fread precisions.
  table = { ...
      2,    'uint8',    8; ...
      4,    'int16',   16; ...
      8,    'int32',   32; ...
      16,   'float32', 32; ...
      64,   'float64', 64; ...
      256,  'int8',     8; ...
      512,  'uint16',  16; ...
      768,  'uint32',  32; ...
      1024, 'int64',   64; ...
      1280, 'uint64',  64};
  row = find([table{:, 1}] == datatype, 1);
  if isempty(row)
    error('read_nifti1:unsupported', ...
          'read_nifti1: datatype %d is not supported (complex, RGB and others)', datatype);
  end
  prec = table{row, 2};
  nbits = table{row, 3};
end

function tf = is_gz(path)
  tf = numel(path) > 3 && strcmpi(path(end-2:end), '.gz');
end

function out = unpack(path, tmpdir)
  if ~exist(tmpdir, 'dir')
    mkdir(tmpdir);
  end
  % Octave's gunzip decompresses beside its input and only then moves the
  % result to the output folder: on the original that fails in a folder the
  % user cannot write, and two readers collide. On a private copy both hosts
  % write inside tmpdir only.
  [~, base, ext] = fileparts(path);
  copy = fullfile(tmpdir, [base ext]);
  [ok, msg] = copyfile(path, copy);
  if ~ok
    error('read_nifti1:badFile', 'read_nifti1: cannot copy %s into %s: %s', path, tmpdir, msg);
  end
  % gunzip's own error (truncated or non-gzip data) names no reader error:
  % give it one. The caller's cleanup removes the copy and the folder.
  try
    files = gunzip(copy, tmpdir);
  catch err
    error('read_nifti1:badFile', 'read_nifti1: cannot unpack %s: %s', path, err.message);
  end
  if ischar(files)
    files = {files};
  end
  if numel(files) ~= 1
    error('read_nifti1:badFile', 'read_nifti1: %s did not unpack to one file', path);
  end
  out = files{1};
end

function out = image_file_of(hdrpath, tmpdir)
  % The image of a pair has the header's name with '.img', maybe gzipped.
  [folder, base] = fileparts(hdrpath);
  if is_gz(hdrpath)
    [~, base] = fileparts(base);
  end
  out = fullfile(folder, [base '.img']);
  if ~exist(out, 'file') && exist([out '.gz'], 'file')
    out = unpack([out '.gz'], tmpdir);
  end
  if ~exist(out, 'file')
    error('read_nifti1:badFile', 'read_nifti1: image file %s of header %s is missing', out, hdrpath);
  end
end

function remove_dir(d)
  % Only copies and unpacked files are in the folder: delete them, then the folder.
  if exist(d, 'dir')
    entries = dir(d);
    for i = 1:numel(entries)
      if ~entries(i).isdir
        delete(fullfile(d, entries(i).name));
      end
    end
    rmdir(d);
  end
end
