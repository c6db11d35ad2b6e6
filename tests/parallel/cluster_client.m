% The client of the two-server cluster test: frames done by netcellfun on the servers alpha and beta against the same frames done by cellfun here.
%
% Run by cluster_test.sh inside its namespaces, with the MEX files and the
% test folders on the path; threads is the SHRINKAGE_NUM_THREADS the
% servers were started with.
function cluster_client(threads)
  pkg load parallel
  [frames, source] = volume_frames(8);
  fprintf('cluster_client: %d frames of %d x %d from %s\n', numel(frames), rows(frames{1}), columns(frames{1}), source);
  setenv('SHRINKAGE_NUM_THREADS', '1');
  reference = cellfun(@frame_step, frames, 'UniformOutput', false);

  % Debian's parallel 4.0.1 is built without TLS: the servers run with
  % --no-auth, and the client must say so.
  conns = pconnect({'alpha', 'beta'}, struct('use_tls', false));
  % Two local processes per server (the default is one per core).
  network_set(conns, 'nlocaljobs', 2);
  t0 = tic;
  results = netcellfun(conns, @frame_step, frames, 'UniformOutput', false, 'VerboseLevel', 0);
  fprintf('cluster_client: netcellfun on 2 servers of 2 processes of %d threads: %.2f s\n', threads, toc(t0));
  sclose(conns);

  [pids, hosts] = check_frames('netcellfun', results, reference, threads);
  expect_true(all(ismember(hosts, {'alpha', 'beta'})), 'frames ran on %s', strjoin(unique(hosts), ', '));
  expect_true(any(strcmp(hosts, 'alpha')) && any(strcmp(hosts, 'beta')), 'not both servers ran frames: %s', ...
              strjoin(unique(hosts), ', '));
  fprintf('cluster_client: frames per host: alpha %d, beta %d, in %d processes\n', sum(strcmp(hosts, 'alpha')), ...
          sum(strcmp(hosts, 'beta')), numel(unique(pids)));
  finish_test('cluster_client');
end
