function db = psnr_db(u, clean)
% The peak signal-to-noise ratio, in dB, of u against clean (peak magnitude 1), as the worked examples print it.
mse = mean(abs(u(:) - clean(:)) .^ 2);
db = 10 * log10(1 / mse);
end
