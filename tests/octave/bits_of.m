function hex = bits_of(x)
% The IEEE bit patterns of a double array as one row of hex text: the real parts in storage order, then the imaginary parts when x is complex.
if isempty(x)
  hex = '';
  return;
end
hex = reshape(num2hex(real(x(:)))', 1, []);
if iscomplex(x)
  hex = [hex ' ' reshape(num2hex(imag(x(:)))', 1, [])];
end
end
