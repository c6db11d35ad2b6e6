function bitmap = text_bitmap(text, scale)
% The worked examples' labels: TEXT drawn in a 5 x 7 pixel font, SCALE x SCALE pixels a font pixel, as a logical array (true: ink), 7*SCALE rows and 6*SCALE columns a character (a blank column after each).
%
% Drawn here rather than by the host's graphics, which octave-cli has none
% of without a display; the same bits in Octave and MATLAB. The font has
% the characters of the examples' labels; any other is an error.
persistent glyphs masks
if isempty(glyphs)
  glyphs = ' .,:-()0123456789abcdefghijklmnopqrstuvwxyzBNPRS';
  % One row per character of glyphs: its 7 pixel rows top to bottom, each
  % a 5-bit mask with the leftmost pixel in bit 4.
  masks = [
   0  0  0  0  0  0  0   % ' '
   0  0  0  0  0 12 12   % '.'
   0  0  0  0 12  4  8   % ','
   0 12 12  0 12 12  0   % ':'
   0  0  0 31  0  0  0   % '-'
   2  4  8  8  8  4  2   % '('
   8  4  2  2  2  4  8   % ')'
  14 17 19 21 25 17 14   % '0'
   4 12  4  4  4  4 14   % '1'
  14 17  1  2  4  8 31   % '2'
  31  2  4  2  1 17 14   % '3'
   2  6 10 18 31  2  2   % '4'
  31 16 30  1  1 17 14   % '5'
   6  8 16 30 17 17 14   % '6'
  31  1  2  4  8  8  8   % '7'
  14 17 17 14 17 17 14   % '8'
  14 17 17 15  1  2 12   % '9'
   0  0 14  1 15 17 15   % 'a'
  16 16 22 25 17 17 30   % 'b'
   0  0 14 16 16 17 14   % 'c'
   1  1 13 19 17 17 15   % 'd'
   0  0 14 17 31 16 14   % 'e'
   6  9  8 28  8  8  8   % 'f'
   0  0 15 17 15  1 14   % 'g'
  16 16 22 25 17 17 17   % 'h'
   4  0 12  4  4  4 14   % 'i'
   2  0  6  2  2 18 12   % 'j'
  16 16 18 20 24 20 18   % 'k'
  12  4  4  4  4  4 14   % 'l'
   0  0 26 21 21 17 17   % 'm'
   0  0 22 25 17 17 17   % 'n'
   0  0 14 17 17 17 14   % 'o'
   0  0 30 17 30 16 16   % 'p'
   0  0 13 19 15  1  1   % 'q'
   0  0 22 25 16 16 16   % 'r'
   0  0 14 16 14  1 30   % 's'
   8  8 28  8  8  9  6   % 't'
   0  0 17 17 17 19 13   % 'u'
   0  0 17 17 17 10  4   % 'v'
   0  0 17 17 21 21 10   % 'w'
   0  0 17 10  4 10 17   % 'x'
   0  0 17 17 15  1 14   % 'y'
   0  0 31  2  4  8 31   % 'z'
  30 17 17 30 17 17 30   % 'B'
  17 17 25 21 19 17 17   % 'N'
  30 17 17 30 16 16 16   % 'P'
  30 17 17 30 20 18 17   % 'R'
  15 16 16 14  1  1 30   % 'S'
  ];
end
bitmap = false(7, 6 * numel(text));
for i = 1:numel(text)
  k = find(glyphs == text(i), 1);
  if isempty(k)
    error('text_bitmap:glyph', 'text_bitmap: no glyph for "%s"', text(i));
  end
  bitmap(:, 6 * (i - 1) + (1:5)) = logical(bitand(masks(k, :)' * ones(1, 5), ones(7, 1) * 2 .^ (4:-1:0)));
end
bitmap = logical(kron(bitmap, ones(scale)));
end
