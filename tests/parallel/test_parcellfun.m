% Frames of the sample volume done by parcellfun's worker processes with SHRINKAGE_NUM_THREADS set, against the same frames done by cellfun in this process; the workers' lifetime and environment as the README describes them.
%
% parcellfun (parallel 4.0.1) starts its workers at its first call, as new
% Octave processes with the session's environment, path and folder, and
% keeps them for later calls; parcellfun_set_nproc(0) ends them, and so
% does the end of the session.
addpath(getenv('SHRINKAGE_OCTAVE_TEST_DIR'));
here = fileparts(mfilename('fullpath'));
addpath(here);
setup_test();
pkg load parallel
options = {'UniformOutput', false, 'VerboseLevel', 0};

[frames, source] = volume_frames(6);
fprintf('test_parcellfun: %d frames of %d x %d from %s\n', numel(frames), rows(frames{1}), columns(frames{1}), source);

% The reference: every frame in this process, on the calling thread alone.
setenv('SHRINKAGE_NUM_THREADS', '1');
reference = cellfun(@frame_step, frames, 'UniformOutput', false);
check_frames('cellfun', reference, reference, 1);

% Three workers of three threads each, set in the session before the first
% parcellfun call.
setenv('SHRINKAGE_NUM_THREADS', '3');
t0 = tic;
results = parcellfun(3, @frame_step, frames, options{:});
fprintf('test_parcellfun: parcellfun with 3 workers of 3 threads: %.2f s\n', toc(t0));
pids = check_frames('parcellfun', results, reference, 3);
expect_true(~any(pids == getpid()), 'parcellfun ran frames in this process, not in workers');
% parcellfun hands the first frames to its workers one each; it starts no
% more workers than the machine has cores, and parcellfun_set_nproc says how
% many it has (here without starting or ending any).
workers = parcellfun_set_nproc(3);
expect_true(numel(unique(pids)) == workers, 'the frames ran in %d worker processes, not %d', ...
            numel(unique(pids)), workers);

% The workers keep the environment they started with: a later setenv does
% not reach them, until they are ended and the next call starts new ones.
setenv('SHRINKAGE_NUM_THREADS', '2');
results = parcellfun(3, @frame_step, frames, options{:});
kept = check_frames('parcellfun, same workers after setenv', results, reference, 3);
expect_true(isequal(unique(kept), unique(pids)), 'the second call ran in other processes than the first');
parcellfun_set_nproc(0);
left = child_processes(getpid(), 5);
expect_true(isempty(left), 'processes left behind by parcellfun_set_nproc(0): %s', mat2str(left));
results = parcellfun(3, @frame_step, frames, options{:});
renewed = check_frames('parcellfun, new workers', results, reference, 2);
expect_true(~any(ismember(renewed, pids)), 'the workers were not renewed');

% A session that ends with its workers alive takes them along.
session = sprintf(['addpath(''%s''); addpath(''%s''); pkg load parallel; ', ...
                   'r = parcellfun(2, @frame_step, {ones(64) * 1i, ones(64) * 2i}, ''UniformOutput'', false, ''VerboseLevel'', 0); ', ...
                   'printf(''%%d '', cellfun(@(o) o{end}.pid, r));'], getenv('SHRINKAGE_OCTAVE_MEX_DIR'), here);
[status, text] = system(sprintf('"%s" --norc --no-history --no-window-system --eval "%s"', ...
                                fullfile(OCTAVE_HOME(), 'bin', 'octave-cli'), strrep(session, '"', '\"')));
ended = str2num(text);
expect_true(status == 0 && numel(unique(ended)) == min(2, workers), 'a session with 2 workers: status %d, output "%s"', ...
            status, text);
deadline = tic;
while any(arrayfun(@(p) exist(sprintf('/proc/%d', p), 'dir') == 7, ended)) && toc(deadline) < 5
  pause(0.05);
end
alive = ended(arrayfun(@(p) exist(sprintf('/proc/%d', p), 'dir') == 7, ended));
expect_true(isempty(alive), 'workers alive after their session ended: %s', mat2str(alive));

parcellfun_set_nproc(0);
left = child_processes(getpid(), 5);
expect_true(isempty(left), 'processes left behind: %s', mat2str(left));
finish_test('test_parcellfun');
